/*
 * Each test builds a row as JSON text, parses it and hands the value to read_transcript_row, then
 * writes the result back or looks at it in memory. Most cases sit in one table that goes through
 * rewrite, which folds the outcome of both stages into a single string, so that a good row, a
 * failed read and a failed write can be compared in the same way. The later tests cover what such
 * strings can't show: what is kept in memory, whether a written row reads back equal, how an entry
 * takes its parent, and how repeated keys are treated.
 */
#include "protocol/transcript_row.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/record_test_util.hpp"

namespace tavik::protocol {
namespace {

using testing::dump;
using testing::outcome;
using testing::parse;

// The row read from `in` and written back, or "error: ..." for a failed read and
// "write error: ..." for a failed write.
std::string rewrite(const std::string& in) {
  // A failed read returns at once under its own prefix, so the result tells which stage refused
  // the row. Both prefixes matter to the table, because rows of unknown kind are expected to pass
  // this step and fail only in the write.
  auto row = read_transcript_row(parse(in));
  if (!row.ok()) return "error: " + row.error().message();
  auto out = serialize_transcript_row(*row);
  if (!out.ok()) return "write error: " + out.error().message();
  return dump(*out);
}

// The extra text lands between the closing brace of the message and that of the row, so it must be
// empty or begin with a comma, as in `,"imagePasteIds":[]`. The table uses this for the limits of
// imagePasteIds: 4294967295 is the largest id accepted, 4294967296 and -1 are refused as values,
// and 1.5 and 2.0 as types, so a whole number written as a float doesn't pass either.
std::string user_row(const std::string& extra) {
  return R"({"type":"user","uuid":"u1","timestamp":"2026-01-02T03:04:05.006Z","message":{"role":"user","content":[]})" +
         extra + "}";
}

// The argument becomes the whole value of content, not the inside of an array, so a case can pass
// `"hi"` to check that a plain string is refused. A block's type may also be a number that counts
// the known variants from zero: 1 reads as image and 2 as tool_result, while 3 is out of range and
// fails the read.
std::string user_content(const std::string& blocks) {
  return R"({"type":"user","uuid":"u","timestamp":"t","message":{"role":"user","content":)" + blocks + "}}";
}

// Works like user_content, but assistant blocks are more lenient. An unrecognised type, whether a
// string such as "Text" or the number 9, gives an Other block instead of a read error, whereas 3
// is in range and reads as tool_use. A block that isn't an object, such as "x", still fails the
// read.
std::string assistant_content(const std::string& blocks) {
  return R"({"type":"assistant","uuid":"a","timestamp":"t","message":{"role":"assistant","content":)" + blocks + "}}";
}

// Expected rows list their keys in alphabetical order at every level, whatever the order of the
// input: a tool input of {"b":1,"a":2} comes back as {"a":2,"b":1}. A new case must be written in
// that order, since the comparison is on text.
TEST(TranscriptRow, ReadThenWrite) {
  // The "write error" prefix is part of the check: the read has to succeed for a tag that isn't
  // known, and only the write may fail.
  const std::string unknown = "write error: the enum variant Message::Unknown cannot be serialized";
  // One such block is enough to stop the whole row from being written, even when a text block that
  // could be written stands before it.
  const std::string other = "write error: the enum variant AssistantContentBlock::Other cannot be serialized";
  // The second string is either the rewritten row or the prefixed message of the stage that
  // failed.
  struct Case {
    std::string in;
    std::string out;
  };
  // Null and absent aren't the same for each field. Optional fields such as level and isMeta
  // accept null and are then left out of the written row, while a null attachment is data and is
  // written back. A missing image source or tool input is written as null, and a missing
  // media_type becomes "image/png", yet an explicit null there is an error. Keys the row type
  // doesn't hold, such as parentUuid, cache_control or stop_reason, are dropped without an error.
  // An enum may also come as a one-key map: {"info":null} reads as the level info.
  const std::vector<Case> cases = {
      {R"({"type":"system","uuid":"s-1","timestamp":"t","subtype":"error"})",
       R"({"subtype":"error","timestamp":"t","type":"system","uuid":"s-1"})"},
      {R"({"type":"system","uuid":"s","timestamp":"t","subtype":"x","content":"c","level":"warning","isMeta":false})",
       R"({"content":"c","isMeta":false,"level":"warning","subtype":"x","timestamp":"t","type":"system","uuid":"s"})"},
      {R"({"type":"system","uuid":"s","timestamp":"t","subtype":"x","level":null,"isMeta":null,"content":null})",
       R"({"subtype":"x","timestamp":"t","type":"system","uuid":"s"})"},
      {R"({"type":"system","uuid":"s","timestamp":"t","subtype":"x","level":{"info":null}})",
       R"({"level":"info","subtype":"x","timestamp":"t","type":"system","uuid":"s"})"},
      {R"({"type":"attachment","uuid":"","timestamp":"t","attachment":null,"parentUuid":"p"})",
       R"({"attachment":null,"timestamp":"t","type":"attachment","uuid":""})"},
      {R"({"type":"attachment","uuid":"a","timestamp":"t","attachment":{"type":"file","b":[1,2.0]}})",
       R"({"attachment":{"b":[1,2.0],"type":"file"},"timestamp":"t","type":"attachment","uuid":"a"})"},
      {user_row(
           R"(,"isCompactSummary":true,"isMeta":false,"isVisibleInTranscriptOnly":true,"imagePasteIds":[1,4294967295],)"
           R"("planContent":"p","parentUuid":"x","runtimeContext":{},"toolUseResults":[],"queuedCommand":1)"),
       R"({"imagePasteIds":[1,4294967295],"isCompactSummary":true,"isMeta":false,"isVisibleInTranscriptOnly":true,)"
       R"("message":{"content":[],"role":"user"},"planContent":"p","timestamp":"2026-01-02T03:04:05.006Z","type":"user","uuid":"u1"})"},
      {user_row(R"(,"imagePasteIds":[])"),
       R"({"imagePasteIds":[],"message":{"content":[],"role":"user"},"timestamp":"2026-01-02T03:04:05.006Z","type":"user","uuid":"u1"})"},
      {R"({"type":"assistant","uuid":"a","timestamp":"t","isApiErrorMessage":true,"advisorModel":"m",)"
       R"("message":{"role":"assistant","content":[{"type":"text","text":"hi"}],"model":"x","stop_reason":"end_turn"}})",
       R"({"advisorModel":"m","isApiErrorMessage":true,"message":{"content":[{"text":"hi","type":"text"}],"role":"assistant"},)"
       R"("timestamp":"t","type":"assistant","uuid":"a"})"},
      // Any other tag is a row of unknown kind, whatever it holds; it cannot be written.
      {R"({"type":"summary","summary":"x"})", unknown},
      {R"({"type":"User","uuid":"u"})", unknown},
      {R"({"type":""})", unknown},
      // Failures.
      {R"({"type":"system","uuid":"s","timestamp":"t"})", "error: missing field `subtype`"},
      {R"({"type":"user","uuid":"u","timestamp":"t"})", "error: missing field `message`"},
      {R"({"type":"attachment","uuid":"u","timestamp":"t"})", "error: missing field `attachment`"},
      {R"({"uuid":"u"})", "error: missing field `type`"},
      {R"({"type":1,"uuid":"u"})", "error: invalid type: integer `1`, expected variant identifier"},
      {R"("user")", R"(error: invalid type: string "user", expected internally tagged enum Message)"},
      {R"({"type":"system","uuid":null,"timestamp":"t","subtype":"x"})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"system","uuid":"s","timestamp":"t","subtype":"x","level":"debug"})",
       "error: unknown variant `debug`, expected one of `info`, `warning`, `error`"},
      {R"({"type":"system","uuid":"s","timestamp":"t","subtype":"x","level":"Info"})",
       "error: unknown variant `Info`, expected one of `info`, `warning`, `error`"},
      {R"({"type":"system","uuid":"s","timestamp":"t","subtype":"x","level":1})",
       "error: invalid type: integer `1`, expected string or map"},
      {R"({"type":"system","uuid":"s","timestamp":"t","subtype":"x","isMeta":"yes"})",
       R"(error: invalid type: string "yes", expected a boolean)"},
      {user_row(R"(,"imagePasteIds":[-1])"), "error: invalid value: integer `-1`, expected u32"},
      {user_row(R"(,"imagePasteIds":[4294967296])"), "error: invalid value: integer `4294967296`, expected u32"},
      {user_row(R"(,"imagePasteIds":[1.5])"), "error: invalid type: floating point `1.5`, expected u32"},
      {user_row(R"(,"imagePasteIds":[2.0])"), "error: invalid type: floating point `2.0`, expected u32"},
      {user_row(R"(,"imagePasteIds":{})"), "error: invalid type: map, expected a sequence"},
      // Message bodies.
      {user_content(R"("hi")"), R"(error: invalid type: string "hi", expected a sequence)"},
      {R"({"type":"user","uuid":"u","timestamp":"t","message":{"role":"assistant","content":[]}})",
       "error: unknown variant `assistant`, expected `user`"},
      {R"({"type":"user","uuid":"u","timestamp":"t","message":{"content":[]}})", "error: missing field `role`"},
      {R"({"type":"user","uuid":"u","timestamp":"t","message":{"role":"user","content":[],"id":"m1"}})",
       R"({"message":{"content":[],"role":"user"},"timestamp":"t","type":"user","uuid":"u"})"},
      {user_content(R"([{"type":"document","source":{}}])"),
       "error: unknown variant `document`, expected one of `text`, `image`, `tool_result`"},
      {user_content(R"([{"type":"Text","text":"a"}])"),
       "error: unknown variant `Text`, expected one of `text`, `image`, `tool_result`"},
      {user_content(R"([{"type":3}])"), "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {user_content(R"(["a"])"),
       R"(error: invalid type: string "a", expected internally tagged enum UserContentBlock)"},
      {user_content(R"([{"text":"a"}])"), "error: missing field `type`"},
      {user_content(R"([{"type":"text","text":"a","cache_control":{"type":"ephemeral"}}])"),
       R"({"message":{"content":[{"text":"a","type":"text"}],"role":"user"},"timestamp":"t","type":"user","uuid":"u"})"},
      {user_content(R"([{"type":"image"},{"type":1,"source":"abc"}])"),
       R"({"message":{"content":[{"source":null,"type":"image"},{"source":"abc","type":"image"}],"role":"user"},)"
       R"("timestamp":"t","type":"user","uuid":"u"})"},
      {user_content(
           R"([{"type":2,"tool_use_id":"t1","content":"ok","is_error":null},)"
           R"({"type":"tool_result","tool_use_id":"t2","content":[],"is_error":false},)"
           R"({"type":"tool_result","tool_use_id":"t3","content":[1,"a",{"type":"text","text":"x"}],"is_error":true}])"),
       R"({"message":{"content":[{"content":"ok","tool_use_id":"t1","type":"tool_result"},)"
       R"({"content":[],"is_error":false,"tool_use_id":"t2","type":"tool_result"},)"
       R"({"content":[1,"a",{"text":"x","type":"text"}],"is_error":true,"tool_use_id":"t3","type":"tool_result"}],)"
       R"("role":"user"},"timestamp":"t","type":"user","uuid":"u"})"},
      {user_content(R"([{"type":"tool_result","tool_use_id":"t","content":42}])"),
       "error: data did not match any variant of untagged enum ToolResultContent"},
      {user_content(R"([{"type":"tool_result","tool_use_id":"t","content":null}])"),
       "error: data did not match any variant of untagged enum ToolResultContent"},
      {user_content(R"([{"type":"tool_result","tool_use_id":"t","content":{}}])"),
       "error: data did not match any variant of untagged enum ToolResultContent"},
      {user_content(R"([{"type":"tool_result","tool_use_id":"t"}])"), "error: missing field `content`"},
      {user_content(R"([{"type":"tool_result","content":""}])"), "error: missing field `tool_use_id`"},
      {user_content(R"([{"type":"tool_result","tool_use_id":"t","content":"","is_error":1}])"),
       "error: invalid type: integer `1`, expected a boolean"},
      {assistant_content(R"([{"type":"thinking","thinking":"t"},{"type":"thinking","thinking":"t","signature":"s"},)"
                         R"({"type":"redacted_thinking"},{"type":"redacted_thinking","data":"d"}])"),
       R"({"message":{"content":[{"thinking":"t","type":"thinking"},{"signature":"s","thinking":"t","type":"thinking"},)"
       R"({"type":"redacted_thinking"},{"data":"d","type":"redacted_thinking"}],"role":"assistant"},)"
       R"("timestamp":"t","type":"assistant","uuid":"a"})"},
      {assistant_content(
           R"([{"type":"tool_use","id":"t","name":"Bash"},{"type":3,"id":"u","name":"Read","input":{"b":1,"a":2}}])"),
       R"({"message":{"content":[{"id":"t","input":null,"name":"Bash","type":"tool_use"},)"
       R"({"id":"u","input":{"a":2,"b":1},"name":"Read","type":"tool_use"}],"role":"assistant"},)"
       R"("timestamp":"t","type":"assistant","uuid":"a"})"},
      {assistant_content(
           R"([{"type":"generated_image","id":"g"},)"
           R"({"type":"generated_image","id":"h","status":"completed","revised_prompt":"r","media_type":"image/webp",)"
           R"("data":"d","saved_path":"/tmp/x.webp"}])"),
       R"({"message":{"content":[{"id":"g","media_type":"image/png","type":"generated_image"},)"
       R"({"data":"d","id":"h","media_type":"image/webp","revised_prompt":"r","saved_path":"/tmp/x.webp","status":"completed",)"
       R"("type":"generated_image"}],"role":"assistant"},"timestamp":"t","type":"assistant","uuid":"a"})"},
      {assistant_content(R"([{"type":"generated_image","id":"g","media_type":null}])"),
       "error: invalid type: null, expected a string"},
      {assistant_content(R"([{"type":"tool_use","name":"Bash"}])"), "error: missing field `id`"},
      {assistant_content(R"([{"type":"thinking"}])"), "error: missing field `thinking`"},
      {assistant_content(R"(["x"])"),
       R"(error: invalid type: string "x", expected internally tagged enum AssistantContentBlock)"},
      {R"({"type":"assistant","uuid":"a","timestamp":"t","message":{"role":"user","content":[]}})",
       "error: unknown variant `user`, expected `assistant`"},
      // Assistant blocks of any other kind read, keep nothing, and make the row unwritable.
      {assistant_content(R"([{"type":"text","text":"a"},{"type":"server_tool_use","id":"x"}])"), other},
      {assistant_content(R"([{"type":"web_search_result"}])"), other},
      {assistant_content(R"([{"type":""}])"), other},
      {assistant_content(R"([{"type":"Text","text":"a"}])"), other},
      {assistant_content(R"([{"type":"image","source":{}}])"), other},
      {assistant_content(R"([{"type":9}])"), other},
  };
  for (const Case& c : cases) {
    // A mismatch doesn't stop the loop, so the trace is what ties each reported failure to its
    // input.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(rewrite(c.in), c.out);
  }
}

// The table can show only that a row with such content can't be written; here the values the
// reader left in memory are checked directly.
TEST(TranscriptRow, OtherBlocksKeepNothing) {
  auto row = read_transcript_row(parse(assistant_content(R"([{"type":"server_tool_use","id":"x","input":{}}])")));
  // Stops the test before the row is dereferenced below, as a failed read holds no row.
  ASSERT_TRUE(row.ok()) << outcome(row);
  const auto* assistant = row->get_if<AssistantMessage>();
  ASSERT_NE(assistant, nullptr);
  // An unrecognised block still takes up its place in the content, so the size is 1 and not 0, and
  // index 0 below exists.
  ASSERT_EQ(assistant->message.content.size(), 1u);
  EXPECT_EQ(assistant->message.content[0].kind(), AssistantContentBlockKind::Other);

  // The timestamp is a number here and the read still succeeds, because the fields of a row of
  // unknown kind aren't checked.
  auto unknown = read_transcript_row(parse(R"({"type":"summary","uuid":"x","timestamp":5})"));
  ASSERT_TRUE(unknown.ok()) << outcome(unknown);
  EXPECT_EQ(unknown->kind(), MessageKind::Unknown);
  // The accessor returns a pointer, and it is null for this kind although the input had a uuid.
  // Callers must test it before they dereference it.
  EXPECT_EQ(unknown->uuid(), nullptr);
  // The text "summary" isn't kept either, so the kind is all that remains of the row.
  EXPECT_EQ(unknown->tag(), "");
}

TEST(TranscriptRow, WrittenRowReadsBackEqual) {
  // The five trailing members stay empty on purpose. They live only in memory and aren't written,
  // so a value set here would be missing from the row read back and the comparison would fail.
  AssistantToolUseBlock tool_use{"t1", "Read", parse(R"({"path":"a"})"), {}, {}, {}, {}, {}};
  // Without a value for is_error the key is left out of the row, which must read back as no value
  // and not as false.
  UserToolResultBlock result{"t1", ToolResultContent(std::string("contents")), std::nullopt};
  // The list covers user, assistant, system and attachment rows. An unknown row can't take part,
  // since it has no written form.
  const std::vector<Message> rows = {
      UserMessage{"u1", "t", UserMessageInner{UserRole::User, {UserTextBlock{"read a"}}}, {}, true, {}, {}, {}},
      AssistantMessage{
          "a1", "t", AssistantMessageInner{AssistantRole::Assistant, {AssistantTextBlock{"ok"}, tool_use}}, {}, {}},
      UserMessage{"u2", "t", UserMessageInner{UserRole::User, {result}}, {}, {}, {}, std::vector<std::uint32_t>{7}, {}},
      SystemMessage{"s-error-1", "t", "error", "boom", SystemMessageLevel::Error, {}},
      AttachmentRow{"x", "t", parse(R"({"type":"file","path":"a"})")},
  };
  for (const Message& row : rows) {
    auto written = serialize_transcript_row(row);
    ASSERT_TRUE(written.ok()) << outcome(written);
    // The written value goes straight back to the reader without passing through text, so this
    // checks the two conversions against each other and nothing about printing or parsing.
    auto back = read_transcript_row(*written);
    ASSERT_TRUE(back.ok()) << outcome(back);
    // The comparison is between rows in memory, which would also notice a lost or defaulted field
    // that looks harmless in the JSON.
    EXPECT_TRUE(*back == row) << dump(*written);
  }
}

// The in-memory members of a tool-use block never reach a row.
TEST(TranscriptRow, ToolUseKeepsItsLiveMembersOutOfTheRow) {
  AssistantToolUseBlock tool_use{"t1", "Edit", json::Value::object(), {}, {}, {}, {}, {}};
  // Each in-memory member gets a value from here on, so that one that slipped into the output
  // would show up as an extra key.
  tool_use.title = "Edit a";
  tool_use.status = ToolCallStatus::Completed;
  tool_use.raw_output = json::Value::object();
  tool_use.locations = std::vector<ToolCallLocation>{{"a", 1}};
  tool_use.tool_call_content = std::vector<ToolCallContent>{TerminalContent{"x"}};
  // The block has its own serializer, so no message or row has to be built around it.
  auto written = serialize_assistant_content_block(tool_use);
  ASSERT_TRUE(written.ok());
  // An empty input object is written as {} and not dropped or turned into null; null is what a
  // block read without any input gets.
  EXPECT_EQ(dump(*written), R"({"id":"t1","input":{},"name":"Edit","type":"tool_use"})");
}

TEST(TranscriptRow, EntryCarriesTheRowsIdentityAndTheGivenParent) {
  SystemMessage notice{
      "s-rewind-code-5", "2026-01-02T03:04:05.006Z", "rewind-code", "done", SystemMessageLevel::Info, {}};
  // The parent is an argument because the row itself has no field for it: the table shows
  // parentUuid being dropped on reading.
  auto entry = transcript_row_entry(notice, "u1");
  ASSERT_TRUE(entry.ok()) << outcome(entry);
  EXPECT_EQ(entry->type, "system");
  EXPECT_EQ(entry->uuid, "s-rewind-code-5");
  EXPECT_EQ(entry->timestamp, "2026-01-02T03:04:05.006Z");
  EXPECT_EQ(entry->parent_uuid, "u1");
  // The object is the plain serialized row. The parent "u1" appears only in the entry's own field
  // and not as a key in here.
  EXPECT_EQ(dump(entry->object),
            R"({"content":"done","level":"info","subtype":"rewind-code","timestamp":"2026-01-02T03:04:05.006Z",)"
            R"("type":"system","uuid":"s-rewind-code-5"})");

  // A row that can't be written can't become an entry, and the message of the serializer comes
  // through unchanged. The "write error" prefix seen in the table is added by rewrite, so it is
  // absent here.
  EXPECT_EQ(outcome(transcript_row_entry(UnknownRow{}, std::nullopt)),
            "the enum variant Message::Unknown cannot be serialized");
  AssistantMessage with_other{
      "a", "t", AssistantMessageInner{AssistantRole::Assistant, {AssistantOtherBlock{}}}, {}, {}};
  // The failure of a block deep in the content reaches the caller of the entry function too, so no
  // entry with part of the content is made.
  EXPECT_EQ(outcome(transcript_row_entry(with_other, std::nullopt)),
            "the enum variant AssistantContentBlock::Other cannot be serialized");
}

TEST(TranscriptRow, RepeatedKeysInTextAreRefusedWhileParsedLinesKeepTheLast) {
  // The uuid occurs twice with different values, so the result shows which one was taken.
  const std::string text = R"({"type":"system","uuid":"a","uuid":"b","timestamp":"t","subtype":"x"})";
  // This route reads the row directly from the text, so the reader meets both keys and can refuse
  // the second.
  auto from_text = json::read_text<Message>(text);
  ASSERT_FALSE(from_text.ok());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the message may go on after the field name.
  EXPECT_EQ(from_text.error().message().rfind("duplicate field `uuid`", 0), 0u) << from_text.error().message();

  // Parsing to a value first leaves one uuid, the last, so the repetition is gone before the row
  // reader runs and it has nothing to refuse.
  auto parsed = read_transcript_row(parse(text));
  ASSERT_TRUE(parsed.ok()) << outcome(parsed);
  EXPECT_EQ(*parsed->uuid(), "b");
}

}  // namespace
}  // namespace tavik::protocol
