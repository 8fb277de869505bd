/*
 * Pins reading and writing of config options, slash commands and plan entries. Most cases go
 * through round_trip, which parses text, reads the record and writes it back, so one expected
 * string shows both what was understood and how it is normalised. The last test reads straight
 * from text instead, because repeated keys are visible only there. Records are accepted as objects
 * or as arrays of their fields in declared order, but they are written as objects.
 */
#include "protocol/session_offers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/record_test_util.hpp"

namespace tavik::protocol {
namespace {

using testing::dump;
using testing::outcome;
using testing::parse;
using testing::read_parsed;

// Reads `in` as a T and writes it back; "" with the error text when it does not read.
template <class T, class Write>
std::string round_trip(const std::string& in, Write write) {
  // Reading goes through a parsed value, so the errors in the tables below carry no line and
  // column.
  auto read = read_parsed<T>(in);
  // The prefix puts failures into the same string as successes, so one column of a table can hold
  // either and an unexpected error shows its reason.
  if (!read.ok()) return "error: " + read.error().message();
  return dump(write(*read));
}

TEST(ConfigOption, ReadThenWrite) {
  auto write = [](const ConfigOption& o) { return serialize_config_option(o); };
  struct Case {
    std::string in;
    std::string out;
  };
  // Null in an optional field reads as absent and is not written back, while an empty category is
  // kept. Unlisted keys such as "_meta" are dropped, also inside an option. The map form
  // {"text":null} of the type is written back as plain "text". currentValue is not checked against
  // the options: "nowhere" reads with an empty list. In array form all seven positions are needed,
  // because the last one, options, is required: six elements give "invalid length 6" and eight are
  // too many. An option may omit its trailing description, so ["v","V"] reads.
  const std::vector<Case> cases = {
      {R"({"id": "permissions", "name": "Permissions", "description": "Tool permission mode", "category": "mode", "type": "select", "currentValue": "default", "options": [{"value": "acceptEdits", "name": "Accept edits", "description": "Accept edits"}, {"value": "plan", "name": "Plan Mode", "description": "Plan Mode"}]})",
       R"({"category":"mode","currentValue":"default","description":"Tool permission mode","id":"permissions","name":"Permissions","options":[{"description":"Accept edits","name":"Accept edits","value":"acceptEdits"},{"description":"Plan Mode","name":"Plan Mode","value":"plan"}],"type":"select"})"},
      {R"({"id":"a","name":"A","type":"text","currentValue":"x","options":[]})",
       R"({"currentValue":"x","id":"a","name":"A","options":[],"type":"text"})"},
      {R"({"id":"a","name":"A","description":null,"category":"","type":"select","currentValue":"nowhere","options":[],"_meta":{}})",
       R"({"category":"","currentValue":"nowhere","id":"a","name":"A","options":[],"type":"select"})"},
      {R"({"id":"a","name":"A","type":{"text":null},"currentValue":"x","options":[{"value":"plan","name":"Plan Mode","_meta":1}]})",
       R"({"currentValue":"x","id":"a","name":"A","options":[{"name":"Plan Mode","value":"plan"}],"type":"text"})"},
      // Arrays of the fields in declared order.
      {R"(["a","A",null,"mode","select","x",[["v","V"],["w","W","the w"]]])",
       R"({"category":"mode","currentValue":"x","id":"a","name":"A","options":[{"name":"V","value":"v"},{"description":"the w","name":"W","value":"w"}],"type":"select"})"},
      // Failures.
      {R"({"name":"A","currentValue":"x","options":[]})", "error: missing field `id`"},
      {R"({"id":"a","name":"A","type":"select","currentValue":"x"})", "error: missing field `options`"},
      {R"({"id":"a","name":"A","currentValue":"x","options":[]})", "error: missing field `type`"},
      {R"({"id":"a","name":"A","type":"select","options":[]})", "error: missing field `currentValue`"},
      {R"({"id":"a","name":"A","type":"select","currentValue":"x","options":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"id":"a","name":"A","type":"Select","currentValue":"x","options":[]})",
       "error: unknown variant `Select`, expected `select` or `text`"},
      {R"({"id":"a","name":"A","type":1,"currentValue":"x","options":[]})",
       "error: invalid type: integer `1`, expected string or map"},
      {R"({"id":"a","name":"A","type":{"select":null,"text":null},"currentValue":"x","options":[]})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"id":"a","name":"A","type":"select","currentValue":"x","options":[{"value":"v"}]})",
       "error: missing field `name`"},
      {R"(["a","A",null,null,"select","x"])", "error: invalid length 6, expected struct ConfigOption with 7 elements"},
      {R"(["a","A",null,null,"select","x",[],1])", "error: invalid length 8, expected fewer elements in array"},
      {R"({"id":"a","name":"A","type":"select","currentValue":"x","options":[["v","V","d",1]]})",
       "error: invalid length 4, expected fewer elements in array"},
      {R"("a")", R"(error: invalid type: string "a", expected struct ConfigOption)"},
  };
  for (const Case& c : cases) {
    // Names the input in a failure, as the comparison below shows only the output.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_trip<ConfigOption>(c.in, write), c.out);
  }
  // Starts from a record built in code, so the omission of unset optionals is shown without the
  // reader taking part; the empty options list is still written.
  EXPECT_EQ(dump(serialize_config_option(ConfigOption{"a", "A", {}, {}, ConfigOptionKind::Select, "x", {}})),
            R"({"currentValue":"x","id":"a","name":"A","options":[],"type":"select"})");
}

// The first element is valid, yet the call returns just the error of the second, with no partial
// list. The text does not say which element failed.
TEST(ConfigOption, OneBadOptionFailsTheWholeList) {
  EXPECT_EQ(
      outcome(read_config_options(parse(R"([{"id":"a","name":"A","type":"select","currentValue":"x","options":[]},)"
                                        R"({"id":"c","name":"C","type":"multi","currentValue":"x","options":[]}])"))),
      "unknown variant `multi`, expected `select` or `text`");
}

TEST(SlashCommand, ReadThenWrite) {
  auto write = [](const SlashCommand& c) { return serialize_slash_command(c); };
  struct Case {
    std::string in;
    std::string out;
  };
  // An input without a hint differs from no input: {} and {"hint":null} are written back as
  // "input":{}, while null drops the key. Aliases may be left out but may not be null, and an
  // empty list is not written. Fields after the first two are optional, so the array ["a","b"]
  // reads, ["a"] is too short, and six elements are too many for five fields. The inner input
  // record follows the same rule: ["h"] sets the hint and ["h",1] fails with length 2.
  const std::vector<Case> cases = {
      {R"({"name": "compact", "description": "Schedule manual compaction for the next model request", "input": {"hint": "[instructions]"}, "category": "command"})",
       R"({"category":"command","description":"Schedule manual compaction for the next model request","input":{"hint":"[instructions]"},"name":"compact"})"},
      {R"({"name":"a","description":"b"})", R"({"description":"b","name":"a"})"},
      {R"({"name":"a","description":"b","input":{},"aliases":[]})", R"({"description":"b","input":{},"name":"a"})"},
      {R"({"name":"a","description":"b","input":{"hint":null,"_meta":1},"_meta":{}})",
       R"({"description":"b","input":{},"name":"a"})"},
      {R"({"name":"a","description":"b","input":null,"category":null})", R"({"description":"b","name":"a"})"},
      {R"({"name":"a","description":"b","category":{"skill":null},"aliases":["x","y"]})",
       R"({"aliases":["x","y"],"category":"skill","description":"b","name":"a"})"},
      {R"(["a","b"])", R"({"description":"b","name":"a"})"},
      {R"(["a","b",["h"],"agent",["z"]])",
       R"({"aliases":["z"],"category":"agent","description":"b","input":{"hint":"h"},"name":"a"})"},
      {R"(["a","b",[],null])", R"({"description":"b","input":{},"name":"a"})"},
      // Failures.
      {R"({"name":"a","description":"b","input":"[instructions]"})",
       R"(error: invalid type: string "[instructions]", expected struct SlashCommandInput)"},
      {R"({"name":"a","description":"b","aliases":null})", "error: invalid type: null, expected a sequence"},
      {R"({"name":"a","description":"b","aliases":"x"})", R"(error: invalid type: string "x", expected a sequence)"},
      {R"({})", "error: missing field `name`"},
      {R"({"name":"a"})", "error: missing field `description`"},
      {R"({"name":"a","description":"b","category":"Command"})",
       "error: unknown variant `Command`, expected one of `command`, `skill`, `agent`"},
      {R"({"name":"a","description":"b","category":2})", "error: invalid type: integer `2`, expected string or map"},
      {R"(["a"])", "error: invalid length 1, expected struct SlashCommand with 5 elements"},
      {R"(["a","b",null,null,[],1])", "error: invalid length 6, expected fewer elements in array"},
      {R"({"name":"a","description":"b","input":["h",1]})",
       "error: invalid length 2, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_trip<SlashCommand>(c.in, write), c.out);
  }
}

// Three required fields and no optional ones, which makes the array form strict: two elements are
// too few and four too many, even when the fourth is null.
TEST(PlanEntry, ReadThenWrite) {
  auto write = [](const PlanEntry& e) { return serialize_plan_entry(e); };
  struct Case {
    std::string in;
    std::string out;
  };
  // Status and priority accept the map form, also with an empty map as payload, so {"medium":{}}
  // reads as medium. Keys outside the record, here "id" and "activeForm", vanish on writing. When
  // several fields are missing the first in declared order is named: {} reports content. The
  // "failed" row guards against mixing plan statuses with tool-call statuses, and "in-progress"
  // against swapping the underscore for a hyphen.
  const std::vector<Case> cases = {
      {R"({"status":"pending","content":"a","priority":"low"})",
       R"({"content":"a","priority":"low","status":"pending"})"},
      {R"({"content":"","priority":"high","status":{"completed":null},"id":"1","activeForm":"x"})",
       R"({"content":"","priority":"high","status":"completed"})"},
      {R"({"content":"a","priority":{"medium":{}},"status":"in_progress"})",
       R"({"content":"a","priority":"medium","status":"in_progress"})"},
      {R"(["a","low","pending"])", R"({"content":"a","priority":"low","status":"pending"})"},
      {R"({"content":"a","status":"pending"})", "error: missing field `priority`"},
      {R"({})", "error: missing field `content`"},
      {R"({"content":"a","priority":"low"})", "error: missing field `status`"},
      {R"({"content":"a","priority":"low","status":"in-progress"})",
       "error: unknown variant `in-progress`, expected one of `pending`, `in_progress`, `completed`"},
      {R"({"content":"a","priority":"low","status":"failed"})",
       "error: unknown variant `failed`, expected one of `pending`, `in_progress`, `completed`"},
      {R"({"content":"a","priority":"High","status":"pending"})",
       "error: unknown variant `High`, expected one of `high`, `medium`, `low`"},
      {R"({"content":"a","priority":"low","status":1})", "error: invalid type: integer `1`, expected string or map"},
      {R"({"content":"a","priority":"low","status":{}})", "error: invalid value: map, expected map with a single key"},
      {R"({"content":null,"priority":"low","status":"pending"})", "error: invalid type: null, expected a string"},
      {R"(["a","low"])", "error: invalid length 2, expected struct PlanEntry with 3 elements"},
      {R"(["a","low","pending",null])", "error: invalid length 4, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_trip<PlanEntry>(c.in, write), c.out);
  }
}

// Read straight from text, a key given twice fails with the key's own name.
TEST(SessionOffers, RepeatedKeysInTextAreRefused) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Cuts the position off so that the checks don't depend on columns. When a message has no
  // position, find returns npos and substr keeps the whole text.
  auto first_line = [](const std::string& s) { return s.substr(0, s.find(" at line")); };
  // This text also lacks type, currentValue and options, but the repeated id is what gets
  // reported: duplicates are caught while keys are read, before missing fields are looked for.
  auto option = json::read_text<ConfigOption>(R"({"id":"a","id":"b","name":"A"})");
  // Has to end the test here, since the next line asks for an error that a successful read would
  // not have.
  ASSERT_FALSE(option.ok());
  EXPECT_EQ(first_line(option.error().message()), "duplicate field `id`");
  // The repetition sits in the nested input record, and its error reaches the caller naming the
  // inner key, hint, rather than input.
  auto command = json::read_text<SlashCommand>(R"({"name":"a","description":"b","input":{"hint":"x","hint":"y"}})");
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(first_line(command.error().message()), "duplicate field `hint`");
  auto entry = json::read_text<PlanEntry>(R"({"content":"a","priority":"low","status":"pending","status":"pending"})");
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(first_line(entry.error().message()), "duplicate field `status`");
  // Read from text, the object form of an enumeration holds null only.
  auto empty_payload = json::read_text<PlanEntry>(R"({"content":"a","priority":"low","status":{"pending":{}}})");
  ASSERT_FALSE(empty_payload.ok());
  EXPECT_EQ(first_line(empty_payload.error().message()), "invalid type: map, expected unit");
}

}  // namespace
}  // namespace tavik::protocol
