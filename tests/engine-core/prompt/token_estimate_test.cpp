#include "engine-core/prompt/token_estimate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavik::engine::context_manager {
namespace {

using api::ContentBlock;
using api::ModelMessage;
using api::ModelRole;
namespace block = api::block;
namespace tr = api::tool_result;

std::uint64_t one(ContentBlock b) { return estimate_message_tokens({ModelMessage{ModelRole::User, {std::move(b)}}}); }

TEST(TokenEstimate, QuarterByteRuleRoundsUpAndSaturates) {
  EXPECT_EQ(quarter_bytes(0), 0u);
  EXPECT_EQ(quarter_bytes(1), 1u);
  EXPECT_EQ(quarter_bytes(4), 1u);
  EXPECT_EQ(quarter_bytes(5), 2u);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(quarter_bytes(kMax), kMax / 4);
  EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
}

TEST(TokenEstimate, MessagesAndBlocksTable) {
  EXPECT_EQ(estimate_message_tokens({}), 0u);
  EXPECT_EQ(estimate_message_tokens({{ModelRole::User, {}}, {ModelRole::Assistant, {}}, {ModelRole::System, {}}}), 12u);

  json::Value one_key = {{"a", 1}};  // {"a":1}: 7 bytes
  api::block::WebSearchResult search{"id", {{"title", "https://example.com/", std::nullopt}}, std::nullopt};
  api::block::WebSearchResult search_raw = search;
  search_raw.raw_content = json::Value::array({1, 2});  // [1,2]: 5 bytes -> 2

  struct Case {
    const char* what;
    ContentBlock block;
    std::uint64_t expected;  // the message, 4 included
  } cases[] = {
      {"empty text", block::Text{""}, 4},
      {"1-byte text", block::Text{"a"}, 5},
      {"8-byte text", block::Text{"abcdefgh"}, 6},
      {"9-byte text", block::Text{"abcdefghi"}, 7},
      {"four 3-byte characters", block::Text{"\u20ac\u20ac\u20ac\u20ac"}, 7},
      {"image of any size", block::Image{{"base64", "image/png", std::string(100000, 'A')}}, 2004},
      {"tool result plain text", block::ToolResult{"id", std::string("12345"), false}, 6},
      {"tool result image + document",
       block::ToolResult{"id", std::vector<api::ToolResultContentBlock>{tr::Image{}, tr::Document{}}, false}, 6004},
      {"tool result image + 1-byte text",
       block::ToolResult{"id", std::vector<api::ToolResultContentBlock>{tr::Image{}, tr::Text{"x"}}, false}, 2005},
      {"three 1-byte texts rounded together",
       block::ToolResult{"id", std::vector<api::ToolResultContentBlock>{tr::Text{"a"}, tr::Text{"b"}, tr::Text{"c"}},
                         false},
       5},
      {"tool use: name and compact input, not the id",
       block::ToolUse{std::string(500, 'i'), "Read", json::parse("{ \"a\" :  1 }").value()}, 7},
      {"server tool use", block::ServerToolUse{"s", "Read", one_key}, 7},
      {"thinking without text, long signature", block::Thinking{"", std::string(400, 's')}, 4},
      {"generated image without revised prompt", block::GeneratedImage{"g", {}, {}, "image/png", "AAAA", {}}, 4},
      {"generated image with 10-byte revised prompt",
       block::GeneratedImage{"g", {}, std::string("0123456789"), "image/png", "AAAA", {}}, 7},
      {"web search entry", search, 11},
      {"web search entry with raw content", search_raw, 13},
  };
  for (auto& c : cases) EXPECT_EQ(one(c.block), c.expected) << c.what;
}

TEST(TokenEstimate, JsonCountsCompactForm) {
  EXPECT_EQ(estimate_json_tokens(json::parse("{\n  \"a\": 1\n}").value()), 2u);
  EXPECT_EQ(estimate_json_tokens(json::Value()), 1u);    // null
  EXPECT_EQ(estimate_json_tokens(json::Value("")), 1u);  // ""
}

// The tools' estimate is remembered per schema, and a tool whose schema changed between requests
// is counted as written now: each row follows the one before under the same tool name, and its
// count must be the count of its own text, whatever was asked before.
TEST(TokenEstimate, ToolsAreCountedAsTheirSchemaIsNowWritten) {
  auto repeat = [](const std::string& element) {
    std::string out = "{\"enum\":[";
    for (int i = 0; i < 8; ++i) out += (i ? "," : "") + element;
    return out + "]}";
  };
  const std::string first = R"({"type":"object","properties":{"path":{"type":"string"}}})";
  struct Case {
    const char* what;
    std::string schema;
  } cases[] = {
      {"first schema", first},
      {"a description added inside",
       R"({"type":"object","properties":{"path":{"type":"string","description":"The file to read"}}})"},
      {"integers", repeat("1")},
      {"the same numbers as floats", repeat("1.0")},
      {"zeros", repeat("0.0")},
      {"negative zeros", repeat("-0.0")},
      {"back to the first schema", first},
      {"a member removed", R"({"type":"object"})"},
      {"an array element longer", R"({"required":["path","offset-and-limit"]})"},
      {"an array element shorter", R"({"required":["path","o"]})"},
      {"the first once more, after more variants than are kept", first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Value schema = json::parse(c.schema).value();
    const api::ToolDefinition tool{"Probe", "Reads a file.", schema};
    const std::uint64_t written = quarter_bytes(json::dump(schema).size()) + text_tokens(tool.name) +
                                  text_tokens(tool.description);
    EXPECT_EQ(estimate_tool_tokens({tool}), written);
    EXPECT_EQ(estimate_tool_tokens({tool, tool}), 2 * written);
  }
}

}  // namespace
}  // namespace tavik::engine::context_manager
