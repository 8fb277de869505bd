/*
 * Pins the JSON form of session updates in both directions: records are serialized and compared
 * with exact text, and texts are read back into records or into an error message. Most tests are
 * tables of cases, and the loop puts the case text in the trace so that a failure names its row.
 * Input is mostly parsed into a JSON value first and then handed to `session_update_visitor`. The
 * repeated-key test reads straight from text instead, because parsing first has already merged
 * equal keys. The tests share no changeable state, so they can run in any order.
 */
#include "protocol/session_update.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/record_test_util.hpp"

namespace tavik::protocol {
namespace {

using testing::dump;
using testing::outcome;
using testing::parse;

// Returns an empty string when serializing fails, so the caller's comparison with a golden text
// fails too and the missing value is never dereferenced. The check is an EXPECT because a fatal
// ASSERT cannot be used in a function that returns a value.
std::string written(const SessionUpdate& update) {
  auto value = serialize_session_update(update);
  EXPECT_TRUE(value.ok());
  return value.ok() ? dump(*value) : std::string();
}

// One choice has a description and the other has none, which shows that the key is left out rather
// than written as null. The current value `default` is not among the two choices, so the golden
// text also shows that the writer accepts such a value.
ConfigOption permissions_option() {
  return ConfigOption{"permissions",
                      "Permissions",
                      "Tool permission mode",
                      "mode",
                      ConfigOptionKind::Select,
                      "default",
                      {{"acceptEdits", "Accept edits", "Accept edits"}, {"plan", "Plan Mode", std::nullopt}}};
}

// Fills each optional member and uses one content item of each of the three kinds, as the
// counterpart of the minimal call, which leaves them all empty.
ToolCall full_tool_call() {
  ToolCall call;
  call.tool_call_id = "t1";
  call.title = "Edit a.txt";
  call.kind = ToolKind::Edit;
  call.status = ToolCallStatus::InProgress;
  // The missing old text of the diff is written as `"oldText":null`, while the missing line of
  // `b.txt` below leaves no key at all. The two absences must stay different in the written form.
  call.content = std::vector<ToolCallContent>{
      DiffContent{"a.txt", std::nullopt, "new"},
      TerminalContent{"term-1"},
      RegularContent{acp::ContentBlock::text("done")},
  };
  call.locations = std::vector<ToolCallLocation>{{"a.txt", 3}, {"b.txt", std::nullopt}};
  // The keys are given as `b` then `a` on purpose: the golden text has `{"a":"x","b":1}`, so
  // free-form objects come out in key order as well.
  call.raw_input = parse(R"({"b":1,"a":"x"})");
  // An empty object counts as present and is written as `"rawOutput":{}`; an unset member writes
  // no key.
  call.raw_output = json::Value::object();
  return call;
}

// Every kind, written to the exact text a client sees, and read back to the same record.
TEST(SessionUpdate, EveryKindHasItsGoldenTextAndReadsBack) {
  // These records are filled by position, so moving a member in the struct changes what the braces
  // mean. Here the last four are content, locations, raw input and raw output, all unset.
  ToolCall minimal_call{"t1", "Run ls", ToolKind::Execute, ToolCallStatus::Pending, {}, {}, {}, {}};
  // The update puts the status before the title, unlike the full call, and has no member for kind
  // or raw input.
  ToolCallUpdate status_only{"t1", ToolCallStatus::Completed, {}, {}, {}, {}, {}};
  // An empty list that is set differs from an unset one: it is written as `"content":[]`, whereas
  // the record above writes no `content` key. A reader can thus tell "now empty" from "unchanged".
  ToolCallUpdate empty_content{"t1", {}, "Renamed", std::vector<ToolCallContent>{}, {}, parse(R"({"exit":0})"), {}};
  SessionInfoUpdate info{"Fix the build", "2026-01-02T03:04:05.006Z", std::nullopt};
  // The null inside the object is kept as `"z":null`. Leaving out absent values applies to the
  // record's own members, not to what lies inside free-form JSON.
  SessionInfoUpdate meta_only{std::nullopt, std::nullopt, parse(R"({"z":null,"a":[1.5]})")};
  SlashCommand compact{"compact",
                       "Schedule manual compaction for the next model request",
                       SlashCommandInput{"[instructions]"},
                       SlashCommandCategory::Command,
                       {}};

  // One table serves both directions, so a row is right only if the record writes this text and
  // this text reads as the record.
  struct Case {
    // The rows give plain records such as `Plan{}`, which convert to the update type without a
    // cast.
    SessionUpdate update;
    // Keys stand in sorted order at each level, so the `sessionUpdate` tag falls among the payload
    // keys instead of leading them. A new field has to be put at its sorted place here, or the
    // comparison fails.
    std::string text;
  };
  // The large numbers are the limits of their types: 4294967295 for 32 bits and
  // 18446744073709551615 for 64 bits, which would lose digits if they passed through a double.
  // Token counts of zero are left out, so `{7, 0}` writes `inputTokens` alone and the missing
  // count reads back as 0. Unset paste ids are the other way round and are written as null.
  const std::vector<Case> cases = {
      {AgentMessageChunk{acp::ContentBlock::text("hi")},
       R"({"content":{"text":"hi","type":"text"},"sessionUpdate":"agent_message_chunk"})"},
      {QueuedUserMessage{"u1", {acp::ContentBlock::text("a")}, std::nullopt},
       R"({"content":[{"text":"a","type":"text"}],"imagePasteIds":null,"sessionUpdate":"queued_user_message","uuid":"u1"})"},
      {QueuedUserMessage{"u2", {}, std::vector<std::uint32_t>{1, 4294967295u}},
       R"({"content":[],"imagePasteIds":[1,4294967295],"sessionUpdate":"queued_user_message","uuid":"u2"})"},
      {ThinkingDelta{"hmm"}, R"({"sessionUpdate":"thinking_delta","text":"hmm"})"},
      {ThinkingEnd{}, R"({"sessionUpdate":"thinking_end"})"},
      {minimal_call,
       R"({"kind":"execute","sessionUpdate":"tool_call","status":"pending","title":"Run ls","toolCallId":"t1"})"},
      {full_tool_call(),
       R"({"content":[{"newText":"new","oldText":null,"path":"a.txt","type":"diff"},{"terminalId":"term-1","type":"terminal"},)"
       R"({"content":{"text":"done","type":"text"},"type":"content"}],"kind":"edit","locations":[{"line":3,"path":"a.txt"},)"
       R"({"path":"b.txt"}],"rawInput":{"a":"x","b":1},"rawOutput":{},"sessionUpdate":"tool_call","status":"in_progress",)"
       R"("title":"Edit a.txt","toolCallId":"t1"})"},
      {status_only, R"({"sessionUpdate":"tool_call_update","status":"completed","toolCallId":"t1"})"},
      {empty_content,
       R"({"content":[],"rawOutput":{"exit":0},"sessionUpdate":"tool_call_update","title":"Renamed","toolCallId":"t1"})"},
      {CompactingStarted{12}, R"({"messages_before":12,"sessionUpdate":"compacting_started"})"},
      {CompactingDone{18446744073709551615u, true, std::nullopt},
       R"({"messages_after":18446744073709551615,"sessionUpdate":"compacting_done","used_model":true})"},
      {CompactingDone{5, false, std::nullopt}, R"({"messages_after":5,"sessionUpdate":"compacting_done","used_model":false})"},
      {Plan{}, R"({"entries":[],"sessionUpdate":"plan"})"},
      {Plan{{{"Write tests", PlanEntryPriority::High, PlanEntryStatus::InProgress}}},
       R"({"entries":[{"content":"Write tests","priority":"high","status":"in_progress"}],"sessionUpdate":"plan"})"},
      {SlashCommands{{compact}},
       R"({"commands":[{"category":"command","description":"Schedule manual compaction for the next model request",)"
       R"("input":{"hint":"[instructions]"},"name":"compact"}],"sessionUpdate":"slash_commands"})"},
      {ConfigOptionUpdate{{permissions_option()}},
       R"({"configOptions":[{"category":"mode","currentValue":"default","description":"Tool permission mode","id":"permissions",)"
       R"("name":"Permissions","options":[{"description":"Accept edits","name":"Accept edits","value":"acceptEdits"},)"
       R"({"name":"Plan Mode","value":"plan"}],"type":"select"}],"sessionUpdate":"config_option_update"})"},
      {ContextReset{}, R"({"sessionUpdate":"context_reset"})"},
      {ContextReset{"1. do it"}, R"({"plan":"1. do it","sessionUpdate":"context_reset"})"},
      {info,
       R"({"sessionUpdate":"session_info_update","title":"Fix the build","updatedAt":"2026-01-02T03:04:05.006Z"})"},
      {meta_only, R"({"_meta":{"a":[1.5],"z":null},"sessionUpdate":"session_info_update"})"},
      {TokenUsage{0, 0}, R"({"sessionUpdate":"token_usage"})"},
      {TokenUsage{7, 0}, R"({"inputTokens":7,"sessionUpdate":"token_usage"})"},
      {TokenUsage{0, 12}, R"({"outputTokens":12,"sessionUpdate":"token_usage"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(written(c.update), c.text);
    // Reading starts from the golden text and not from the output just written, so a fault in the
    // writer cannot hide or cause one in the reader.
    auto back = session_update_visitor(parse(c.text));
    // This must be fatal because the result is dereferenced below. It ends the whole test, so the
    // rows after a failed read are not tried.
    ASSERT_TRUE(back.ok()) << outcome(back);
    // Comparing the kinds first tells a wrong alternative apart from a wrong member, which the
    // plain true-or-false check after it cannot do.
    EXPECT_EQ(back->kind(), c.update.kind());
    EXPECT_TRUE(*back == c.update);
  }
}

// Who asked for a compaction and whether it changed anything travel to the interface in the
// process only: the written form of the update (the protocol stream, a job's event log) has the
// two counts alone.
TEST(SessionUpdate, ACompactionsOutcomeStaysInTheProcess) {
  // The local variable hides the helper function of the same name for the rest of this test, so
  // the serializer is called directly.
  auto written =
      serialize_session_update(SessionUpdate(CompactingDone{5, true, parse(R"({"changed":true,"trigger":"manual"})")}));
  ASSERT_TRUE(written.ok());
  // The third member is dropped without an error, and the text is the same as for a record that
  // never had it. Such a record therefore does not survive writing and reading.
  EXPECT_EQ(dump(*written), R"({"messages_after":5,"sessionUpdate":"compacting_done","used_model":true})");
}

// The hook times of a tool-call update likewise: the written form has no `_meta`, and a stored
// or sent `_meta`, whatever it holds, is skipped on reading.
TEST(SessionUpdate, AToolCallUpdatesHookTimesStayInTheProcess) {
  // Everything but the id and the last member is unset, so the expected text is just the tag and
  // the id. A session info update differs here: its `_meta` is written.
  ToolCallUpdate with_meta{"t1", {}, {}, {}, {}, {}, parse(R"({"preToolUseHooks":[{"durationMs":3,"name":"a.sh"}]})")};
  EXPECT_EQ(written(SessionUpdate(with_meta)), R"({"sessionUpdate":"tool_call_update","toolCallId":"t1"})");
  // The second text holds a string where an object would be usual. It still reads, because the key
  // is skipped before its type matters; in a `session_info_update` the same string is an error.
  for (const char* text : {R"({"_meta":{"preToolUseHooks":[]},"sessionUpdate":"tool_call_update","toolCallId":"t1"})",
                           R"({"_meta":"x","sessionUpdate":"tool_call_update","toolCallId":"t1"})"}) {
    auto back = session_update_visitor(parse(text));
    ASSERT_TRUE(back.ok()) << text << ": " << outcome(back);
    EXPECT_TRUE(*back == SessionUpdate(ToolCallUpdate{"t1", {}, {}, {}, {}, {}, {}})) << text;
  }
}

// Covers the envelope around an update. The id leads because `sessionId` sorts before `update`, in
// line with the key order of the updates themselves.
TEST(SessionUpdate, ParamsPutTheSessionIdFirstAndReadBack) {
  SessionUpdateParams params{"s-1", TokenUsage{3, 4}};
  auto value = serialize_session_update_params(params);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(dump(*value),
            R"({"sessionId":"s-1","update":{"inputTokens":3,"outputTokens":4,"sessionUpdate":"token_usage"}})");
  // The reader gets the value just written, without a detour through text, so this checks that
  // writer and reader agree on the value in memory.
  auto back = deserialize_session_update_params(*value);
  ASSERT_TRUE(back.ok()) << outcome(back);
  EXPECT_TRUE(*back == params);

  // Further keys are dropped, in the params and in the update.
  auto extra = deserialize_session_update_params(parse(
      R"({"_meta":{"x":1},"update":{"toolCallId":"t","sessionUpdate":"tool_call_update","rawInput":{"a":1},"kind":"read"},"sessionId":"s"})"));
  // `rawInput` and `kind` are keys that a `tool_call` takes, yet an update drops them like unknown
  // ones. The tag stands after `toolCallId` in this text, so the reader has to find it wherever it
  // is.
  ASSERT_TRUE(extra.ok()) << outcome(extra);
  EXPECT_TRUE(extra->update == SessionUpdate(ToolCallUpdate{"t", {}, {}, {}, {}, {}, {}}));
}

// What the reader takes that the writer never puts.
TEST(SessionUpdate, ReaderLeniencies) {
  // The expected side is a record because several of these texts would not be written back in the
  // same form. For instance, `"status":null` reads as unset, and an unset status writes no key.
  struct Case {
    std::string text;
    SessionUpdate expected;
  };
  // Three rows share this base: two must read as exactly this record, and the third adds one
  // content item to it.
  ToolCall call{"t", "x", ToolKind::Other, ToolCallStatus::Failed, {}, {}, {}, {}};
  ToolCall with_content = call;
  with_content.content = std::vector<ToolCallContent>{RegularContent{acp::ContentBlock::text("a")}};
  // For optional members null means the same as a missing key. An enum value may be a string or a
  // map with one key, so `"failed"` and `{"failed":{}}` are equal. The type of a block may also be
  // its index: 2 is `content`, the third after `diff` and `terminal`, and 0 inside it is `text`.
  // Stray keys are ignored, even ones that another kind would use, such as `text` on
  // `thinking_end`.
  const std::vector<Case> cases = {
      {R"({"sessionUpdate":"token_usage"})", TokenUsage{0, 0}},
      {R"({"uuid":"u","content":[]  ,"sessionUpdate":"queued_user_message"})",
       QueuedUserMessage{"u", {}, std::nullopt}},
      {R"({"sessionUpdate":"queued_user_message","uuid":"u","content":[],"imagePasteIds":null})",
       QueuedUserMessage{"u", {}, std::nullopt}},
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"t","rawInput":{"a":1},"status":null,"locations":null})",
       ToolCallUpdate{"t", {}, {}, {}, {}, {}, {}}},
      {R"({"sessionUpdate":"tool_call","toolCallId":"t","title":"x","kind":"other","status":"failed","rawInput":null,"_meta":5})",
       call},
      {R"({"sessionUpdate":"tool_call","toolCallId":"t","title":"x","kind":{"other":null},"status":{"failed":{}}})",
       call},
      {R"({"sessionUpdate":"tool_call","toolCallId":"t","title":"x","kind":"other","status":"failed",)"
       R"("content":[{"type":2,"content":{"type":0,"text":"a"}}]})",
       with_content},
      {R"({"text":"stray","sessionUpdate":"thinking_end","anything":[1,2]})", ThinkingEnd{}},
      {R"({"sessionUpdate":"context_reset","plan":null})", ContextReset{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = session_update_visitor(parse(c.text));
    // Fatal for the same reason as in the golden test: the next line dereferences the result.
    ASSERT_TRUE(read.ok()) << outcome(read);
    EXPECT_TRUE(*read == c.expected);
  }
}

// The messages are compared in full, so their wording, quoting and order of names are part of what
// the reader must keep.
TEST(SessionUpdate, ReadErrorsCarryTheReadersTexts) {
  // The names must be listed in the order the reader reports them, and a new kind has to be added
  // here as well. The capital letter in the rejected name shows that matching is case-sensitive.
  const std::string all_kinds =
      "unknown variant `Token_usage`, expected one of `agent_message_chunk`, `queued_user_message`, `thinking_delta`, "
      "`thinking_end`, `tool_call`, `tool_call_update`, `compacting_started`, `compacting_done`, `plan`, "
      "`slash_commands`, `config_option_update`, `context_reset`, `session_info_update`, `token_usage`";
  // A fragment, not valid JSON by itself: it lacks the opening brace and ends with a comma. Each
  // use adds `{` in front and at least one more key behind.
  const std::string tool_call = R"("sessionUpdate":"tool_call","toolCallId":"t","title":"x",)";
  struct Case {
    std::string text;
    std::string error;
  };
  // "Invalid value" means the right sort of number outside its range, such as -1 for an unsigned
  // field; "invalid type" means the wrong sort, such as 2.5. By that rule `1e2` is refused
  // although it is whole, because it was read as the floating point number 100.0. Null is refused
  // for `inputTokens`, although a missing key is fine. One bad list item fails the whole update,
  // even when the items before it are good.
  const std::vector<Case> cases = {
      {R"({})", "missing field `sessionUpdate`"},
      {R"({"sessionUpdate":"Token_usage"})", all_kinds},
      {R"({"sessionUpdate":13})", "invalid type: integer `13`, expected variant identifier"},
      {R"("token_usage")", R"(invalid type: string "token_usage", expected internally tagged enum SessionUpdate)"},
      {R"({"sessionUpdate":"token_usage","inputTokens":null})", "invalid type: null, expected u32"},
      {R"({"sessionUpdate":"token_usage","outputTokens":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"read","status":"pending"})", "missing field `title`"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"t","title":"x","status":"pending"})", "missing field `kind`"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"t","title":"x","kind":"read"})", "missing field `status`"},
      {"{" + tool_call + R"("kind":"Read","status":"pending"})",
       "unknown variant `Read`, expected one of `read`, `edit`, `delete`, `move`, `search`, `execute`, `think`, "
       "`fetch`, `other`"},
      {"{" + tool_call + R"("kind":"read","status":"running"})",
       "unknown variant `running`, expected one of `pending`, `in_progress`, `completed`, `failed`"},
      {"{" + tool_call + R"("kind":"read","status":{"failed":1}})", "invalid type: integer `1`, expected unit"},
      {"{" + tool_call + R"("kind":"read","status":3})", "invalid type: integer `3`, expected string or map"},
      {"{" + tool_call + R"("kind":"read","status":"pending","rawInput":"ls"})",
       R"(invalid type: string "ls", expected a map)"},
      {"{" + tool_call + R"("kind":"read","status":"pending","rawOutput":[]})",
       "invalid type: sequence, expected a map"},
      {"{" + tool_call + R"("kind":"read","status":"pending","locations":[{"line":-1,"path":"a"}]})",
       "invalid value: integer `-1`, expected u64"},
      {"{" + tool_call + R"("kind":"read","status":"pending","locations":[{"line":2.5,"path":"a"}]})",
       "invalid type: floating point `2.5`, expected u64"},
      {"{" + tool_call + R"("kind":"read","status":"pending","locations":[{"line":3}]})", "missing field `path`"},
      {"{" + tool_call +
           R"("kind":"read","status":"pending","content":[{"type":"terminal","terminalId":"a"},{"type":3}]})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"{" + tool_call + R"("kind":"read","status":"pending","content":[{"type":"Diff","path":"a","newText":""}]})",
       "unknown variant `Diff`, expected one of `diff`, `terminal`, `content`"},
      {"{" + tool_call + R"("kind":"read","status":"pending","content":[{"type":"diff","newText":""}]})",
       "missing field `path`"},
      {"{" + tool_call + R"("kind":"read","status":"pending","content":{}})", "invalid type: map, expected a sequence"},
      {R"({"sessionUpdate":"compacting_done","messages_after":1})", "missing field `used_model`"},
      {R"({"sessionUpdate":"compacting_done","messages_after":-1,"used_model":true})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"sessionUpdate":"compacting_done","messages_after":2.5,"used_model":true})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"sessionUpdate":"compacting_started","messages_before":1e2})",
       "invalid type: floating point `100.0`, expected u64"},
      {R"({"sessionUpdate":"compacting_done","messages_after":1,"used_model":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"sessionUpdate":"queued_user_message","uuid":"u","content":[],"imagePasteIds":[4294967296]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"sessionUpdate":"queued_user_message","uuid":"u","content":[],"imagePasteIds":[-1]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"sessionUpdate":"queued_user_message","uuid":"u","content":[{"type":"text"}]})", "missing field `text`"},
      {R"({"sessionUpdate":"plan"})", "missing field `entries`"},
      {R"({"sessionUpdate":"slash_commands"})", "missing field `commands`"},
      {R"({"sessionUpdate":"config_option_update"})", "missing field `configOptions`"},
      {R"({"sessionUpdate":"agent_message_chunk","content":null})",
       "invalid type: null, expected internally tagged enum ContentBlock"},
      {R"({"sessionUpdate":"plan","entries":[{"content":"a","priority":"high","status":"pending"},)"
       R"({"content":"b","priority":"low","status":null}]})",
       "invalid type: null, expected string or map"},
      {R"({"sessionUpdate":"slash_commands","commands":[{"name":"a","description":"b","aliases":["x",1]}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"sessionUpdate":"config_option_update","configOptions":[)"
       R"({"id":"a","name":"A","type":"select","currentValue":"x","options":[]},)"
       R"({"id":"b","name":"B","type":"text","currentValue":"x","options":[]},)"
       R"({"id":"c","name":"C","type":"multi","currentValue":"x","options":[]}]})",
       "unknown variant `multi`, expected `select` or `text`"},
      {R"({"sessionUpdate":"session_info_update","_meta":"x"})", R"(invalid type: string "x", expected a map)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Nothing is dereferenced here, so a plain EXPECT is enough and the remaining rows still run
    // after a mismatch.
    EXPECT_EQ(outcome(session_update_visitor(parse(c.text))), c.error);
  }

  // The envelope has its own errors: the update inside is valid, and the number given as session
  // id is what fails.
  EXPECT_EQ(
      outcome(deserialize_session_update_params(parse(R"({"sessionId":5,"update":{"sessionUpdate":"thinking_end"}})"))),
      "invalid type: integer `5`, expected a string");
  // Both keys are required, so each is left out once while the other is well formed.
  EXPECT_EQ(outcome(deserialize_session_update_params(parse(R"({"sessionId":"s"})"))), "missing field `update`");
  EXPECT_EQ(outcome(deserialize_session_update_params(parse(R"({"update":{"sessionUpdate":"thinking_end"}})"))),
            "missing field `sessionId`");
  // The envelope is not accepted as a list of its members in order, even though a tool call
  // location is.
  EXPECT_EQ(outcome(deserialize_session_update_params(parse(R"(["s",{"sessionUpdate":"thinking_end"}])"))),
            "invalid type: sequence, expected struct SessionUpdateParams");
}

// Object-valued fields hold objects; anything else would write a log entry that never reads back.
TEST(SessionUpdate, WriterRefusesANonObjectInAnObjectField) {
  // The string sits in the raw input's place. The record can hold such a value; it is the
  // serializer that turns it down.
  ToolCall call{"t", "x", ToolKind::Read, ToolCallStatus::Pending, {}, {}, json::Value("ls -la"), {}};
  // The message uses the key from the written form, `rawInput`, and not the member's name. It
  // quotes the string's text, while the array below is described by its type alone.
  EXPECT_EQ(outcome(serialize_session_update(call)),
            R"(session update field `rawInput` must hold a JSON object, not string "ls -la")");
  // An empty array is refused just like a filled one. Going through the params also shows that the
  // inner error comes out unchanged, with nothing added about the envelope.
  ToolCallUpdate update{"t", {}, {}, {}, {}, json::Value::array(), {}};
  EXPECT_EQ(outcome(serialize_session_update_params({"s", update})),
            "session update field `rawOutput` must hold a JSON object, not sequence");
  // A JSON null is a value that is set, so it is refused. The unset member written as `{}` beside
  // it is fine and leaves no key.
  SessionInfoUpdate info{"t", {}, json::Value(nullptr)};
  EXPECT_EQ(outcome(serialize_session_update(info)), "session update field `_meta` must hold a JSON object, not null");
}

// Read straight from text, a key given twice is refused, even with equal values.
TEST(SessionUpdate, RepeatedKeysInTextAreRefused) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The repeats cover the tag, a plain member and a key inside a nested content block, so the
  // check has to hold at each depth. The nested pair differs, `x` and `y`, while the others are
  // equal.
  const std::vector<Case> cases = {
      {R"({"sessionUpdate":"thinking_end","sessionUpdate":"thinking_end"})", "duplicate field `sessionUpdate`"},
      {R"({"sessionUpdate":"thinking_delta","text":"a","text":"a"})", "duplicate field `text`"},
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"t","content":[{"type":"diff","path":"a","newText":"x","newText":"y"}]})",
       "duplicate field `newText`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Builds the record from the text with no JSON value in between, which is what makes the
    // second key visible to the reader.
    auto read = json::read_text<SessionUpdate>(c.text);
    // Must stop the test on success, since a result that is ok has no error to take the message
    // from.
    ASSERT_FALSE(read.ok());
    // Compares just the start of the message, cut to the length of the expected text, so more text
    // may follow it.
    EXPECT_EQ(read.error().message().substr(0, c.error.size()), c.error);
  }
  // The same text parsed first keeps the last value.
  auto parsed = session_update_visitor(parse(R"({"sessionUpdate":"thinking_delta","text":"a","text":"b"})"));
  // Here the visitor sees one `text` key holding `b`. The repeat is already gone, so the visitor
  // has no way to refuse it.
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(*parsed == SessionUpdate(ThinkingDelta{"b"}));
}

}  // namespace
}  // namespace tavik::protocol
