/*
 * Pins how enumerations cross the JSON boundary: written as their spelling, read back from a
 * parsed value or straight from text, and used as the tag that selects a record's kind. The local
 * records hook into json::read_value and json::read_text through their read_json overloads, so
 * enumeration fields are tested inside a record as well as alone. The two tagged readers take
 * their number policy from the shared g_numbers, which a test has to set before it reads. Errors
 * are compared as full text, so a change of wording fails here.
 */
#include "protocol/enum_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/enums.hpp"

namespace tavik::protocol {
namespace {

using Json = nlohmann::json;

// "" for success, else the error text.
template <class T>
std::string outcome(const Result<T>& r) {
  return r.ok() ? std::string() : r.error().message();
}

// A record with enumeration fields, read the way every record reader of the system is.
struct Entry {
  std::string content;
  PlanEntryPriority priority{};
  PlanEntryStatus status{};
};
// The string handed to Record is the type name for error texts. An enumeration field goes through
// the same required() call as a string field, so a bad spelling surfaces as the error of the whole
// record.
json::ReadStatus read_json(const json::Node& n, Entry& out) {
  return json::Record(n, "struct PlanEntry")
      .required("content", out.content)
      .required("priority", out.priority)
      .required("status", out.status)
      .finish();
}

// A tagged record: the kind alone, with positions as the caller asks.
struct Tagged {
  UserContentBlockKind kind{};
};
struct AssistantTagged {
  AssistantContentBlockKind kind{};
};
// Global because read_json has a fixed signature with no room for an option. The value outlives
// the test that set it, so a test that reads a tagged record sets it first instead of relying on
// what ran before.
TagNumbers g_numbers = TagNumbers::Accepted;
json::ReadStatus read_json(const json::Node& n, Tagged& out) {
  return read_tag_kind(n, "type", "internally tagged enum UserContentBlock", g_numbers, out.kind);
}
json::ReadStatus read_json(const json::Node& n, AssistantTagged& out) {
  return read_tag_kind(n, "type", "internally tagged enum AssistantContentBlock", g_numbers, out.kind);
}

TEST(EnumJson, WritesTheSpelling) {
  EXPECT_EQ(Json(ToolCallStatus::InProgress), Json("in_progress"));
  // The ordered JSON type is checked too, because the conversion has to work for both nlohmann
  // value types.
  EXPECT_EQ(nlohmann::ordered_json(ThemeName::DarkAnsi), nlohmann::ordered_json("dark-ansi"));
  EXPECT_EQ(Json({{"status", PlanEntryStatus::Completed}}).dump(), R"({"status":"completed"})");
}

TEST(EnumJson, ValueEnumerationFromAParsedValue) {
  struct Case {
    Json value;
    std::string error;  // empty when it reads as `failed`
  };
  // A value is either the bare spelling or a map with exactly one key, the spelling, whose payload
  // is null or an empty map. So {"failed": {}} reads, {"failed": 1} fails on its payload, and both
  // the empty map and the two-key map fail on the key count before any payload matters. Spellings
  // match exactly: a capital or a leading space makes an unknown variant, and the message quotes
  // the input unchanged. Numbers are refused here, unlike in tags.
  const std::vector<Case> cases = {
      {"failed", ""},
      {Json::object({{"failed", nullptr}}), ""},
      {Json::object({{"failed", Json::object()}}), ""},
      {Json::object({{"failed", 1}}), "invalid type: integer `1`, expected unit"},
      {Json::object({{"failed", Json::object({{"a", 1}})}}), "invalid type: map, expected unit"},
      {Json::object(), "invalid value: map, expected map with a single key"},
      {Json::object({{"failed", nullptr}, {"pending", nullptr}}), "invalid value: map, expected map with a single key"},
      {Json::object({{"Failed", nullptr}}),
       "unknown variant `Failed`, expected one of `pending`, `in_progress`, `completed`, `failed`"},
      {"FAILED", "unknown variant `FAILED`, expected one of `pending`, `in_progress`, `completed`, `failed`"},
      {" failed", "unknown variant ` failed`, expected one of `pending`, `in_progress`, `completed`, `failed`"},
      {3, "invalid type: integer `3`, expected string or map"},
      {2.5, "invalid type: floating point `2.5`, expected string or map"},
      {true, "invalid type: boolean `true`, expected string or map"},
      {nullptr, "invalid type: null, expected string or map"},
      {Json::array({"failed"}), "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto r = json::read_value<ToolCallStatus>(c.value);
    EXPECT_EQ(outcome(r), c.error) << c.value.dump();
    // The value is looked at only after a successful read; an unexpected failure has already been
    // reported by the comparison above.
    if (r.ok()) EXPECT_EQ(*r, ToolCallStatus::Failed);
  }
  EXPECT_EQ(*json::read_value<CommitToolOutputMode>(Json::object({{"compact", nullptr}})),
            CommitToolOutputMode::Compact);
  // With a single spelling the message drops "one of"; the three spellings of the next check bring
  // it back.
  EXPECT_EQ(outcome(json::read_value<CommitToolOutputMode>("full")), "unknown variant `full`, expected `compact`");
  EXPECT_EQ(outcome(json::read_value<SystemMessageLevel>("warn")),
            "unknown variant `warn`, expected one of `info`, `warning`, `error`");
}

TEST(EnumJson, ValueEnumerationFromText) {
  EXPECT_EQ(*json::read_text<ToolKind>(R"("execute")"), ToolKind::Execute);
  EXPECT_EQ(*json::read_text<ToolKind>(R"({"think": null})"), ToolKind::Think);
  // Straight from text the payload must be null.
  EXPECT_FALSE(json::read_text<ToolKind>(R"({"think": {}})").ok());
  // Reading from text adds a position. The input is six characters long with its quotes, so column
  // 6 is the closing quote, the last character consumed when the spelling is rejected.
  EXPECT_EQ(outcome(json::read_text<ToolKind>(R"("Bash")")),
            "unknown variant `Bash`, expected one of `read`, `edit`, `delete`, `move`, `search`, `execute`, "
            "`think`, `fetch`, `other` at line 1 column 6");
}

TEST(EnumJson, RecordsListEnumerationFields) {
  // Keys arrive in another order than the fields are declared, and the unlisted key "note" is
  // skipped without an error.
  const auto entry = json::read_text<Entry>(R"({"status":"in_progress","content":"x","priority":"low","note":1})");
  ASSERT_TRUE(entry.ok()) << entry.error().message();
  EXPECT_EQ(entry->priority, PlanEntryPriority::Low);
  EXPECT_EQ(entry->status, PlanEntryStatus::InProgress);
  // "failed" is a tool-call status, not a plan status.
  EXPECT_EQ(outcome(json::read_text<Entry>(R"({"content":"x","priority":"high","status":"failed"})")),
            "unknown variant `failed`, expected one of `pending`, `in_progress`, `completed` at line 1 column 50");
}

TEST(EnumJson, TagForms) {
  struct Case {
    Json value;
    TagNumbers numbers;
    std::string error;  // empty when it reads as tool_result
  };
  // A numeric tag is a position in the list of spellings: text is 0, image is 1 and tool_result is
  // 2, so 2 reads as ToolResult when numbers are accepted. Both signed and unsigned storage of 2
  // must work. The first number past the end, 3, is a range error, while -1 and 1.0 are type
  // errors because neither can be an index. With numbers refused, even the valid 2 is a type
  // error.
  const std::vector<Case> cases = {
      {{{"type", "tool_result"}}, TagNumbers::Refused, ""},
      {{{"type", 2}, {"tool_use_id", "a"}}, TagNumbers::Accepted, ""},
      {{{"type", std::uint64_t{2}}}, TagNumbers::Accepted, ""},
      {{{"type", 2}}, TagNumbers::Refused, "invalid type: integer `2`, expected variant identifier"},
      {{{"type", 3}}, TagNumbers::Accepted, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {{{"type", -1}}, TagNumbers::Accepted, "invalid type: integer `-1`, expected variant identifier"},
      {{{"type", 1.0}}, TagNumbers::Accepted, "invalid type: floating point `1.0`, expected variant identifier"},
      {{{"type", nullptr}}, TagNumbers::Accepted, "invalid type: null, expected variant identifier"},
      {{{"type", "thinking"}},
       TagNumbers::Accepted,
       "unknown variant `thinking`, expected one of `text`, `image`, `tool_result`"},
      {{{"type", "Text"}},
       TagNumbers::Accepted,
       "unknown variant `Text`, expected one of `text`, `image`, `tool_result`"},
      {{{"text", "no tag"}}, TagNumbers::Accepted, "missing field `type`"},
      {"text", TagNumbers::Accepted,
       R"(invalid type: string "text", expected internally tagged enum UserContentBlock)"},
  };
  for (const auto& c : cases) {
    // Has to precede the read, since the Tagged reader looks at the global when it runs.
    g_numbers = c.numbers;
    const auto r = json::read_value<Tagged>(c.value);
    EXPECT_EQ(outcome(r), c.error) << c.value.dump();
    if (r.ok()) EXPECT_EQ(r->kind, UserContentBlockKind::ToolResult);
  }
  g_numbers = TagNumbers::Accepted;
  // Only a read from text can notice this, because a parsed JSON object holds a key once and the
  // repetition is gone by then.
  EXPECT_EQ(outcome(json::read_text<Tagged>(R"({"type":"text","type":"image"})")), "duplicate field `type`");
}

TEST(EnumJson, AssistantTagFallsBack) {
  g_numbers = TagNumbers::Accepted;
  // Dereferences the result unchecked, so it is used just for inputs expected to read; the failing
  // inputs below call read_value themselves.
  const auto kind = [](const Json& v) { return json::read_value<AssistantTagged>(v)->kind; };
  EXPECT_EQ(kind({{"type", 3}}), AssistantContentBlockKind::ToolUse);
  // There are five spelled kinds, at positions 0 to 4, so 9 is out of range. Here that gives the
  // fallback, where the user block tag reports an error.
  EXPECT_EQ(kind({{"type", 9}}), AssistantContentBlockKind::Other);
  EXPECT_EQ(kind({{"type", "image"}, {"source", 1}}), AssistantContentBlockKind::Other);
  EXPECT_EQ(kind({{"type", "generated_image"}}), AssistantContentBlockKind::GeneratedImage);
  // The fallback absorbs unknown spellings and numbers, not a tag of the wrong type or an absent
  // one.
  EXPECT_FALSE(json::read_value<AssistantTagged>(Json{{"type", true}}).ok());
  EXPECT_FALSE(json::read_value<AssistantTagged>(Json{{"kind", "text"}}).ok());
}

}  // namespace
}  // namespace tavik::protocol
