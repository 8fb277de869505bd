#include "protocol/enum_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/enums.hpp"

namespace tavik::protocol {
namespace {

using nlohmann::json;

// "" for success, else the error text.
template <class E>
std::string outcome(const Result<E>& r) {
  return r.ok() ? std::string() : r.error().message();
}

TEST(EnumJson, WritesTheSpelling) {
  EXPECT_EQ(json(ToolCallStatus::InProgress), json("in_progress"));
  EXPECT_EQ(nlohmann::ordered_json(ThemeName::DarkAnsi), nlohmann::ordered_json("dark-ansi"));
  EXPECT_EQ(json({{"status", PlanEntryStatus::Completed}}).dump(), R"({"status":"completed"})");
  EXPECT_EQ(enum_to_json(ToolKind::Other), json("other"));
}

TEST(EnumJson, ValueEnumerationForms) {
  struct Case {
    json value;
    Source source;
    std::string error;  // empty when it reads as `failed`
  };
  const std::vector<Case> cases = {
      {"failed", Source::Direct, ""},
      {json::object({{"failed", nullptr}}), Source::Direct, ""},
      {json::object({{"failed", nullptr}}), Source::Buffered, ""},
      {json::object({{"failed", json::object()}}), Source::Buffered, ""},
      {json::object({{"failed", json::object()}}), Source::Direct, "invalid type: map, expected unit"},
      {json::object({{"failed", 1}}), Source::Buffered, "invalid type: integer `1`, expected unit"},
      {json::object({{"failed", json::object({{"a", 1}})}}), Source::Buffered, "invalid type: map, expected unit"},
      {json::object(), Source::Buffered, "invalid value: map, expected map with a single key"},
      {json::object({{"failed", nullptr}, {"pending", nullptr}}), Source::Buffered,
       "invalid value: map, expected map with a single key"},
      {json::object({{"Failed", nullptr}}), Source::Buffered,
       "unknown variant `Failed`, expected one of `pending`, `in_progress`, `completed`, `failed`"},
      {"FAILED", Source::Direct,
       "unknown variant `FAILED`, expected one of `pending`, `in_progress`, `completed`, `failed`"},
      {3, Source::Buffered, "invalid type: integer `3`, expected string or map"},
      {-1, Source::Buffered, "invalid type: integer `-1`, expected string or map"},
      {2.5, Source::Direct, "invalid type: floating point `2.5`, expected string or map"},
      {true, Source::Direct, "invalid type: boolean `true`, expected string or map"},
      {nullptr, Source::Direct, "invalid type: null, expected string or map"},
      {json::array({"failed"}), Source::Direct, "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto r = read_value_enum<ToolCallStatus>(c.value, c.source);
    EXPECT_EQ(outcome(r), c.error) << c.value.dump();
    if (r.ok()) EXPECT_EQ(*r, ToolCallStatus::Failed);
  }
  // Single-value vocabularies.
  EXPECT_EQ(*read_value_enum<CommitToolOutputMode>(json::object({{"compact", nullptr}}), Source::Direct),
            CommitToolOutputMode::Compact);
  EXPECT_EQ(outcome(read_value_enum<CommitToolOutputMode>("full", Source::Direct)),
            "unknown variant `full`, expected `compact`");
  EXPECT_EQ(outcome(read_value_enum<SystemMessageLevel>("warn", Source::Buffered)),
            "unknown variant `warn`, expected one of `info`, `warning`, `error`");
}

TEST(EnumJson, TagForms) {
  // Words, and positions only inside a buffered record.
  EXPECT_EQ(*read_tag<UserContentBlockKind>("tool_result", Source::Direct), UserContentBlockKind::ToolResult);
  EXPECT_EQ(*read_tag<UserContentBlockKind>(2, Source::Buffered), UserContentBlockKind::ToolResult);
  EXPECT_EQ(*read_tag<ToolCallContentKind>(json(std::uint64_t{2}), Source::Buffered), ToolCallContentKind::Content);
  EXPECT_EQ(outcome(read_tag<UserContentBlockKind>(3, Source::Buffered)),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(outcome(read_tag<UserContentBlockKind>("thinking", Source::Buffered)),
            "unknown variant `thinking`, expected one of `text`, `image`, `tool_result`");
  EXPECT_EQ(outcome(read_tag<SessionUpdateKind>(3, Source::Direct)),
            "invalid type: integer `3`, expected variant identifier");
  EXPECT_EQ(outcome(read_tag<ToolCallContentKind>(-1, Source::Buffered)),
            "invalid type: integer `-1`, expected variant identifier");
  EXPECT_EQ(outcome(read_tag<ToolCallContentKind>(1.0, Source::Buffered)),
            "invalid type: floating point `1.0`, expected variant identifier");
  EXPECT_EQ(outcome(read_tag<ToolCallContentKind>("Diff", Source::Buffered)),
            "unknown variant `Diff`, expected one of `diff`, `terminal`, `content`");
  EXPECT_EQ(outcome(read_tag<ContentBlockKind>(nullptr, Source::Buffered)),
            "invalid type: null, expected variant identifier");

  // The assistant block falls back instead of failing.
  EXPECT_EQ(*read_tag<AssistantContentBlockKind>(3, Source::Buffered), AssistantContentBlockKind::ToolUse);
  EXPECT_EQ(*read_tag<AssistantContentBlockKind>(9, Source::Buffered), AssistantContentBlockKind::Other);
  EXPECT_EQ(*read_tag<AssistantContentBlockKind>("image", Source::Direct), AssistantContentBlockKind::Other);
  EXPECT_EQ(*read_tag<AssistantContentBlockKind>("", Source::Direct), AssistantContentBlockKind::Other);
  EXPECT_FALSE(read_tag<AssistantContentBlockKind>(true, Source::Buffered).ok());
}

TEST(EnumJson, DescribesStringsWithEscapes) {
  EXPECT_EQ(invalid_type_message(json("a\"b\n"), "unit"), R"(invalid type: string "a\"b\n", expected unit)");
  EXPECT_EQ(describe_unexpected(json(std::uint64_t{18446744073709551615u})), "integer `18446744073709551615`");
}

}  // namespace
}  // namespace tavik::protocol
