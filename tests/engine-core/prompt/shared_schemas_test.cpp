#include "engine-core/prompt/shared_schemas.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavik::engine::tool_projection {
namespace {

// Each row's schema is handed out under one tool name after the rows before it. Whatever was
// handed out before, the value given back is written exactly as the schema given; a schema
// written alike an earlier one is that same shared value.
TEST(SharedSchemas, AnUnchangedSchemaIsTheOneHandedOutBeforeAndAChangedOneIsNew) {
  struct Case {
    const char* what;
    const char* schema;
    std::optional<std::size_t> same_as;  // the row whose value it is
  } cases[] = {
      {"first", R"({"a":1})", std::nullopt},
      {"the same text again", R"({"a":1})", 0},
      {"the same number as a float", R"({"a":1.0})", std::nullopt},
      {"the integer again", R"({"a":1})", 0},
      {"negative zero", R"({"a":-0.0})", std::nullopt},
      {"zero", R"({"a":0.0})", std::nullopt},
      {"negative zero again", R"({"a":-0.0})", 4},
      {"a string inside changed", R"({"p":{"d":"x"}})", std::nullopt},
      {"a string inside changed again", R"({"p":{"d":"y"}})", std::nullopt},
      {"an array grown", R"({"r":["x","y"]})", std::nullopt},
      {"an array element changed", R"({"r":["x","z"]})", std::nullopt},
      {"a key renamed", R"({"q":{"d":"y"}})", std::nullopt},
  };
  std::vector<json::SharedValue> handed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Value schema = json::parse(c.schema).value();
    const json::SharedValue shared = shared_schema("Probe", schema);
    EXPECT_EQ(json::dump(shared), json::dump(schema));
    if (c.same_as) {
      EXPECT_EQ(&shared.get(), &handed[*c.same_as].get());
    } else {
      for (const auto& before : handed) EXPECT_NE(&shared.get(), &before.get());
    }
    handed.push_back(shared);
  }
  // Another tool's schema is its own, even written alike.
  const json::SharedValue other = shared_schema("Other", json::parse(R"({"a":1})").value());
  for (const auto& before : handed) EXPECT_NE(&other.get(), &before.get());
}

}  // namespace
}  // namespace tavik::engine::tool_projection
