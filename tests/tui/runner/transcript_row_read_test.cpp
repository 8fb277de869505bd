// A stored row read for the replay: straight from its text for the common shapes, through its
// tree for any other, and the two readings alike wherever the text road takes a row.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/transcript_row.hpp"
#include "session/stored_entry.hpp"
#include "session/transcript_file.hpp"
#include "tui/runner/transcript_row_read.hpp"

namespace tavik::tui::runner {
namespace {

// Two readers of one stored row are held against each other: `read_row_from_text`, which may
// decline a row, and `read_row_through_tree`, whose reading is the measure. A table of rows feeds
// both a fixed comparison and a random one, in which rows are damaged and written out again before
// they are read. `differences` turns two readings into a list of field names, so an empty string
// means agreement and a failure names what went apart. The tests after these pin exact values for
// damaged results and one-string bodies, and check that rows built with the program's own writer
// are taken by the text road.
session::StoredEntry stored(std::string_view kind, std::string text) {
  // The kind is passed apart from the text, so a test can file a row under a kind that the "type"
  // in its own text contradicts. The entry id is the same for each row and is not the uuid inside
  // the text.
  return session::StoredEntry(kind, std::string_view("row-id"), session::StoredText(std::move(text)));
}

// The message as the writer would put it: compares JSON values by kind too (1 and 1.0 differ).
std::string written(const std::optional<protocol::Message>& message) {
  // Two readings without a message both give "none" and so compare equal. A message the writer
  // refuses gives its reason instead, so two such messages are alike only when they are refused
  // for the same reason.
  if (!message) return "none";
  auto row = protocol::serialize_transcript_row(*message);
  return row ? json::dump(*row) : "unwritable: " + row.error().message();
}

// The fields in which two readings differ, named; empty when they are alike.
std::string differences(const ReadRow& a, const ReadRow& b) {
  std::string out;
  // Each field that differs adds its name and a space: readings that differ in uuid and text give
  // "uuid text ". A field added to `ReadRow` has to be added here too, or the tests will not
  // notice when the two roads disagree on it.
  auto differ = [&out](bool same, std::string_view field) {
    if (!same) out += std::string(field) + " ";
  };
  differ(a.entry_type == b.entry_type, "entry_type");
  differ(a.uuid == b.uuid, "uuid");
  differ(a.timestamp == b.timestamp, "timestamp");
  differ(a.message == b.message && written(a.message) == written(b.message), "message");
  differ(a.error == b.error, "error");
  differ(a.text == b.text, "text");
  differ(a.compaction_copy == b.compaction_copy, "compaction_copy");
  differ(a.is_meta == b.is_meta, "is_meta");
  differ(a.transcript_only == b.transcript_only, "transcript_only");
  differ(a.display_text == b.display_text, "display_text");
  differ(a.compact_summary == b.compact_summary, "compact_summary");
  differ(a.message_is_meta == b.message_is_meta, "message_is_meta");
  differ(a.runtime_context == b.runtime_context, "runtime_context");
  differ(a.context_reset == b.context_reset, "context_reset");
  // The sizes are compared first because the loop indexes both lists by the length of `a`; with
  // unequal sizes `records` is already false and the loop does not start. Pairs are matched by
  // position, so the same ids in another order count as a difference. The case with the records
  // "zz", "aa" and "mm" therefore also checks that both roads list them in the same order.
  bool records = a.records.size() == b.records.size();
  for (std::size_t i = 0; records && i < a.records.size(); ++i)
    records = a.records[i].first == b.records[i].first && json::strict_equal(a.records[i].second, b.records[i].second);
  differ(records, "records");
  differ(a.told == b.told, "told");
  return out;
}

// One row and what is expected of it. `kind` and the "type" inside `text` are separate on purpose:
// one case files a "user" row as an attachment, another files it as a system row. A row with
// `from_text` false is not left out of the comparison, since `read_row` must still give for it
// what the tree gives.
struct RowCase {
  const char* name;
  const char* kind;  // the kind the store filed the row under
  std::string text;
  bool from_text;  // whether the text road takes it
};

// The table is built on the first call and lives until the program ends, so references into it and
// the `kind` pointers stay valid. The random test picks its rows by a remainder of the table's
// size, so adding or removing a case changes which rows it damages and how, and with that its
// count of rows taken from text.
const std::vector<RowCase>& row_cases() {
  static const std::vector<RowCase> cases{
      // Prompts.
      {"prompt as text blocks", "user",
       R"({"type":"user","uuid":"u1","timestamp":"2026-01-01T00:00:00.000Z","message":{"role":"user","content":[{"type":"text","text":"hello"},{"type":"text","text":""}]}})",
       true},
      {"keys in another order among unknown keys", "user",
       R"( {"message":{"content":[{"text":"hi","cache_control":{"type":"ephemeral","x":[1,{"y":"}]"}]},"type":"text"}],"id":"m1","role":"user"},
          "parentUuid":"p0","cwd":"/w \"q\"","uuid":"u2","type":"user","timestamp":"t","version":1.5,"flags":[true,null,-0]} )",
       true},
      {"escapes and non-ASCII in every string", "user",
       R"({"type":"user","uuid":"u\u00e9\"3","timestamp":"2026\/01\/01","planContent":"plan \u4e2d\u6587 \ud83d\ude00","message":{"role":"user","content":[{"type":"text","text":"line\n\"quoted\" \\ caf\u00e9 中文 \ud83d\ude00 \/ \t\b\f\r \\\" \\\\"},{"type":"tool_result","tool_use_id":"tu\\1","content":"out\u0000put é"}]}})",
       true},
      {"a prompt with the text it was typed as", "user",
       R"({"type":"user","uuid":"u3b","timestamp":"t","displayText":"/ultrawork \u00e9","message":{"role":"user","content":[{"type":"text","text":"<system-reminder>\nx\n</system-reminder>\n\n/ultrawork"},{"type":"text","text":"hook context"}]}})",
       true},
      {"a prompt of one string with the text it was typed as", "user",
       R"({"type":"user","uuid":"u3c","timestamp":"t","displayText":"/ulw","message":{"role":"user","content":"expanded /ulw"}})",
       true},
      {"empty content list", "user",
       R"({"type":"user","uuid":"u4","timestamp":"t","message":{"role":"user","content":[]}})", true},
      {"the program's marks and options", "user",
       R"({"type":"user","uuid":"u5","timestamp":"t","isMeta":true,"isCompactSummary":false,"isVisibleInTranscriptOnly":true,"imagePasteIds":null,"planContent":null,"runtimeContext":true,"message":{"role":"user","isMeta":true,"content":[{"type":"text","text":"m"}]}})",
       true},
      {"marks the typed reading does not read, of other types", "user",
       R"({"type":"user","uuid":"u6","timestamp":"t","isMeta":null,"runtimeContext":"true","isCompactionCopy":1,"contextReset":true,"isApiErrorMessage":"x","message":{"role":"user","isMeta":"yes","content":[{"type":"text","text":"m"}]}})",
       true},
      // Bodies of one string, which the typed reading refuses and the replay rebuilds.
      {"string content", "user",
       R"({"type":"user","uuid":"u7","timestamp":"t","isMeta":true,"message":{"role":"user","content":"list the files"}})",
       true},
      {"string content with escapes", "user",
       R"({"type":"user","uuid":"u8","timestamp":"t","message":{"role":"user","content":"a \"b\" \u00e9\n\t\\ \ud83d\ude00 \u0007"}})",
       true},
      {"blank string content", "user",
       R"({"type":"user","uuid":"u9","timestamp":"t","message":{"role":"user","content":" \n\t\u3000 "}})", true},
      {"answer with string content", "assistant",
       R"({"type":"assistant","uuid":"a1","timestamp":"t","message":{"role":"assistant","content":"rebuilt"}})", true},
      // Results.
      {"result as a string, no error mark, with its record", "user",
       R"({"type":"user","uuid":"u10","timestamp":"t","toolUseResults":{"tu1":{"stdout":"a.txt","code":0,"ratio":1.0,"nested":{"b":[1,2],"a":null}}},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"a.txt"}]}})",
       true},
      {"results as lists, marked failed and not", "user",
       R"({"type":"user","uuid":"u11","timestamp":"t","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu2","is_error":true,"content":[{"type":"text","text":"a"},{"type":"image","source":{"data":"x"}},{"type":"text","text":"\u00e9b"},"loose",5,{"text":"untyped"},{"type":"text"}]},{"type":"tool_result","tool_use_id":"tu3","is_error":false,"content":[]},{"type":"tool_result","tool_use_id":"tu4","is_error":null,"content":""}]}})",
       true},
      {"result parts whose type or text is not a string", "user",
       R"({"type":"user","uuid":"u15","timestamp":"t","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":[{"type":5,"text":"a"},{"type":"text","text":7},{"type":"text","text":null},{"type":"text","text":"kept"}]}]}})",
       true},
      {"records of several calls, out of order, on an answer", "assistant",
       R"({"type":"assistant","uuid":"a2","timestamp":"t","toolUseResults":{"zz":[1],"aa":"s","mm":{"k":"v"}},"message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})",
       true},
      {"records that are not an object", "user",
       R"({"type":"user","uuid":"u12","timestamp":"t","toolUseResults":null,"message":{"role":"user","content":[{"type":"text","text":"x"}]}})",
       true},
      {"results on a row filed as another kind", "attachment",
       R"({"type":"user","uuid":"u13","timestamp":"t","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu5","content":"kept in the message only"}]}})",
       true},
      {"the boundary mark on a row filed as a system row", "system",
       R"({"type":"user","uuid":"u14","timestamp":"t","contextReset":true,"message":{"role":"user","content":[{"type":"text","text":"x"}]}})",
       true},
      // Answers.
      {"answer with thinking, text and calls", "assistant",
       R"({"type":"assistant","uuid":"a3","timestamp":"t","isApiErrorMessage":false,"advisorModel":"m\u00e9","message":{"id":"msg","role":"assistant","model":"x","content":[{"type":"thinking","thinking":"hmm \"so\"","signature":"sig"},{"type":"thinking","thinking":"","signature":null},{"type":"text","text":"I'll look"},{"type":"tool_use","id":"tu6","name":"Bash","input":{"command":"ls -la \"a b\"","timeout":120000,"ratio":0.5,"neg":-3,"big":18446744073709551615,"list":[true,false,null,"\u00e9"]}},{"name":"Read","input":"just text","type":"tool_use","id":"tu7"},{"type":"tool_use","id":"tu8","name":"Glob"},{"type":"tool_use","id":"tu9","name":"X","input":null}]},"usage":{"in":1}})",
       true},
      {"answer marked as an error", "assistant",
       R"({"type":"assistant","uuid":"a4","timestamp":"t","isApiErrorMessage":true,"isMeta":"not read","message":{"role":"assistant","content":[{"type":"text","text":"API Error"}]}})",
       true},
      // System rows and attachments.
      {"a system row with its options", "system",
       R"({"type":"system","uuid":"s1","timestamp":"t","subtype":"api_error","content":"Retrying \u2026","level":"warning","isMeta":false,"message":{"isMeta":true}})",
       true},
      {"a system row with nulls for its options", "system",
       R"({"type":"system","uuid":"s2","timestamp":"t","subtype":"","content":null,"level":null,"isMeta":null,"message":"not an object"})",
       true},
      {"an attachment that is null", "attachment", R"({"type":"attachment","uuid":"s3","timestamp":"t","attachment":null})",
       true},
      {"an image without its source", "user",
       R"({"type":"user","uuid":"s4","timestamp":"t","message":{"role":"user","content":[{"type":"image"},{"type":"text","text":"see"}]}})",
       true},
      {"redacted thinking whose data is null", "assistant",
       R"({"type":"assistant","uuid":"s5","timestamp":"t","message":{"role":"assistant","content":[{"type":"redacted_thinking","data":null},{"type":"text","text":"x"}]}})",
       true},
      {"an image block", "user",
       R"({"type":"user","uuid":"f1","timestamp":"t","message":{"role":"user","content":[{"type":"image","source":{"type":"base64","data":"AA=="}}]}})",
       true},
      {"redacted thinking", "assistant",
       R"({"type":"assistant","uuid":"f4","timestamp":"t","message":{"role":"assistant","content":[{"type":"redacted_thinking","data":"x"}]}})",
       true},
      {"the boundary a cleared context leaves", "system",
       R"({"type":"system","uuid":"f23","timestamp":"t","subtype":"compact_boundary","contextReset":true})", true},
      {"an attachment", "attachment",
       R"({"type":"attachment","uuid":"f24","timestamp":"t","attachment":{"type":"directory","path":"/w"}})", true},
      // Rows left to the tree.
      {"a system row of an unknown level", "system",
       R"({"type":"system","uuid":"g1","timestamp":"t","subtype":"x","level":"loud"})", false},
      {"a system row's level as an object", "system",
       R"({"type":"system","uuid":"g2","timestamp":"t","subtype":"x","level":{"info":null}})", false},
      {"a system row without a subtype", "system", R"({"type":"system","uuid":"g3","timestamp":"t","content":"x"})",
       false},
      {"an attachment row without its attachment", "attachment", R"({"type":"attachment","uuid":"g4","timestamp":"t"})",
       false},
      {"a system row filed as a user's, with results in its message", "user",
       R"({"type":"system","uuid":"g5","timestamp":"t","subtype":"x","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":"x"}]}})",
       false},
      {"a block of an unknown kind", "user",
       R"({"type":"user","uuid":"f2","timestamp":"t","message":{"role":"user","content":[{"type":"document","x":1}]}})",
       false},
      {"a block tagged by its position", "user",
       R"({"type":"user","uuid":"f3","timestamp":"t","message":{"role":"user","content":[{"type":0,"text":"positional tag"}]}})",
       false},
      {"a result tagged by its position", "user",
       R"({"type":"user","uuid":"f3b","timestamp":"t","message":{"role":"user","content":[{"type":2,"tool_use_id":"tu1","content":"x"}]}})",
       false},
      {"an answer block of another kind", "assistant",
       R"({"type":"assistant","uuid":"f5","timestamp":"t","message":{"role":"assistant","content":[{"type":"server_tool_use","id":"s"},{"type":"text","text":"x"}]}})",
       false},
      {"a result without content", "user",
       R"({"type":"user","uuid":"f6","timestamp":"t","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1"}]}})",
       false},
      {"a result whose content is null", "user",
       R"({"type":"user","uuid":"f7","timestamp":"t","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":null}]}})",
       false},
      {"an error mark that is not a boolean", "user",
       R"({"type":"user","uuid":"f8","timestamp":"t","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"x","is_error":"yes"}]}})",
       false},
      {"a uuid given twice", "user",
       R"({"type":"user","uuid":"first","timestamp":"t","uuid":"last","message":{"role":"user","content":[{"type":"text","text":"x"}]}})",
       false},
      {"a block's text given twice", "user",
       R"({"type":"user","uuid":"f9","timestamp":"t","message":{"role":"user","content":[{"type":"text","text":"first","text":"last"}]}})",
       false},
      {"a record id given twice", "user",
       R"({"type":"user","uuid":"f10","timestamp":"t","toolUseResults":{"tu1":1,"tu1":2},"message":{"role":"user","content":[{"type":"text","text":"x"}]}})",
       false},
      {"an escaped key", "user",
       R"({"type":"user","\u0075uid":"f11","timestamp":"t","message":{"role":"user","content":[{"type":"text","text":"x"}]}})",
       false},
      {"a uuid that is a number", "user",
       R"({"type":"user","uuid":12,"timestamp":"t","message":{"role":"user","content":[{"type":"text","text":"x"}]}})",
       false},
      {"no timestamp", "user",
       R"({"type":"user","uuid":"f12","message":{"role":"user","content":[{"type":"text","text":"x"}]}})", false},
      {"a meta mark that is a string", "user",
       R"({"type":"user","uuid":"f13","timestamp":"t","isMeta":"true","message":{"role":"user","content":[{"type":"text","text":"x"}]}})",
       false},
      {"pasted image ids", "user",
       R"({"type":"user","uuid":"f14","timestamp":"t","imagePasteIds":[1,2],"message":{"role":"user","content":[{"type":"text","text":"x"}]}})",
       false},
      {"a message given as a list", "user", R"({"type":"user","uuid":"f15","timestamp":"t","message":["user",[]]})",
       false},
      {"a message without a role", "user",
       R"({"type":"user","uuid":"f16","timestamp":"t","message":{"content":[{"type":"text","text":"x"}]}})", false},
      {"a role of the other side", "user",
       R"({"type":"user","uuid":"f17","timestamp":"t","message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})",
       false},
      {"content that is an object", "user",
       R"({"type":"user","uuid":"f18","timestamp":"t","message":{"role":"user","content":{"type":"text"}}})", false},
      {"a text that is not a string", "assistant",
       R"({"type":"assistant","uuid":"f19","timestamp":"t","message":{"role":"assistant","content":[{"type":"text","text":["x"]}]}})",
       false},
      {"a compaction's copy", "user",
       R"({"type":"user","uuid":"f20","timestamp":"t","isCompactionCopy":true,"toolUseResults":{"tu1":{"a":1}},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"x"}]}})",
       false},
      {"a compaction's summary", "user",
       R"({"type":"user","uuid":"f21","timestamp":"t","isCompactSummary":true,"message":{"role":"user","content":"<system-generated-history-summary>s</system-generated-history-summary>"}})",
       false},
      {"a row copied before copies had their own mark", "assistant",
       R"({"type":"assistant","uuid":"f22","timestamp":"t","isCompactSummary":true,"message":{"role":"assistant","content":[{"type":"text","text":"x"}]}})",
       false},
      {"a row of an unknown type", "user", R"({"type":"progress","uuid":"f25","timestamp":"t"})", false},
      {"a text that is not an object", "user", R"(["user"])", false},
      {"a damaged text", "user", R"({"type":"user","uuid":"f26","message":{"role":"user","content":"cut off)", false},
      {"text after the object", "user",
       R"({"type":"user","uuid":"f27","timestamp":"t","message":{"role":"user","content":[]}} {})", false},
  };
  return cases;
}

TEST(TranscriptRowRead, BothRoadsReadEveryRowTheTextRoadTakesAlike) {
  // A failed expectation does not end the loop, so one run reports each case that went wrong,
  // under the name the trace gives it.
  for (const RowCase& c : row_cases()) {
    SCOPED_TRACE(c.name);
    const session::StoredEntry row = stored(c.kind, c.text);
    const ReadRow tree = read_row_through_tree(row);
    const std::optional<ReadRow> text = read_row_from_text(row);
    // The flag is checked both ways. A row the text road stops taking fails here even though the
    // fallback would still read it correctly, and so does a row it begins to take, until the flag
    // in the table is changed to match.
    EXPECT_EQ(text.has_value(), c.from_text);
    // A declined row has no text reading to compare. For the uuid given twice, `text` is empty and
    // only the comparison through `read_row` below applies.
    if (text) EXPECT_EQ(differences(*text, tree), "");
    // Whichever road the replay takes, it reads what the tree reads.
    EXPECT_EQ(differences(read_row(row), tree), "");
  }
}

// Rows of the table damaged at random (a member dropped, a value of another type or kind put in
// its place, an element dropped or repeated), written as valid JSON again: whatever the damage,
// neither road throws, and where the text road takes a row it reads what the tree reads.
json::Value random_value(std::mt19937& rng) {
  // Among the values are names of roles, row types and block kinds, so a replaced tag can turn
  // into another valid one as well as into nonsense. Putting "assistant" where a user row has its
  // role, for example, gives the role of the other side, which is a different path through the
  // readers than a role that is a number.
  static const std::vector<json::Value> values{
      nullptr, true,     false,         0,        1.5,      -1,          "",   "x",
      "text",  "image",  "tool_result", "tool_use", "thinking", "user", "assistant", "system",
      "attachment", "redacted_thinking", "warning", json::Value::array(), json::Value::object(),
      json::Value::array({{{"type", "text"}, {"text", "t"}}}), json::Value{{"type", "text"}}};
  return values[rng() % values.size()];
}

// Walks the tree from the top down and lists a node before its children, so the row itself comes
// first and the list is never empty. Only values are listed, not keys: a key goes when its member
// is dropped, but is not renamed. The pointers lead into the tree itself and hold only until it is
// changed.
void collect(json::Value& v, std::vector<json::Value*>& out) {
  out.push_back(&v);
  if (v.is_object() || v.is_array())
    for (auto& child : v) collect(child, out);
}

// Does one act of damage, or none. An action that does not fit the chosen node falls through to
// replacement: dropping a member (0) from a string replaces the string. The row itself is never
// replaced, so it stays an object, though it can lose its members; when it is chosen with action 1
// or 2, nothing happens.
void damage(json::Value& row, std::mt19937& rng) {
  // The nodes are collected afresh on each call, because the damage of the call before may have
  // moved or destroyed the values that older pointers led to.
  std::vector<json::Value*> nodes;
  collect(row, nodes);
  json::Value& at = *nodes[rng() % nodes.size()];
  const unsigned action = rng() % 3;
  // The check for emptiness keeps the remainder below from dividing by zero. An empty object goes
  // on to be replaced instead, unless it is the row itself.
  if (action == 0 && at.is_object() && !at.empty()) {
    auto it = at.begin();
    std::advance(it, rng() % at.size());
    at.erase(it);
  } else if (action == 1 && at.is_array() && !at.empty()) {
    const std::size_t i = rng() % at.size();
    if (rng() % 2) {
      // The repeated element goes to the end of the list, not beside the one it copies: [a, b]
      // with `i` 0 becomes [a, b, a]. Repeating a block this way gives two results with the same
      // tool_use_id.
      at.push_back(at[i]);
    } else {
      at.erase(at.begin() + static_cast<std::ptrdiff_t>(i));
    }
  } else if (&at != &row) {
    // Replacing a node destroys all that was below it, so the pointers in `nodes` to its children
    // are dead from here on. Nothing reads them again before the function returns.
    at = random_value(rng);
  }
}

TEST(TranscriptRowRead, RandomlyDamagedRowsReadAlikeOnBothRoads) {
  // The seed is fixed and the standard defines the numbers this generator gives, so a failing
  // round comes back on each run. The choices are made with remainders rather than with the
  // library's distributions, whose results may differ between implementations.
  std::mt19937 rng(20261229);
  const char* kinds[] = {"user", "assistant", "system", "attachment"};
  // Counts the rounds in which the text road took the row. Without it, a text road that declined
  // everything would pass, because declined rows are skipped. More than 300 of the 3000 rounds, a
  // tenth, have to reach the comparison.
  std::size_t from_text = 0;
  for (int round = 0; round < 3000; ++round) {
    const RowCase& c = row_cases()[rng() % row_cases().size()];
    auto row = json::parse(c.text);
    // The table also holds texts that cannot be damaged as an object, such as the one cut off
    // inside a string and the list ["user"]. Their rounds are used up, not drawn again, so fewer
    // than 3000 rows are read.
    if (!row || !row->is_object()) continue;
    // The number of damages is drawn once, from 1 to 3, and each works on what the one before
    // left. A list emptied by the first can thus be replaced by the second.
    for (unsigned d = 0, n = 1 + rng() % 3; d < n; ++d) damage(*row, rng);
    const std::string text = json::dump(*row);
    SCOPED_TRACE(text);
    // Three rounds in four keep the kind of the case. The fourth draws from all four kinds and may
    // draw the same one again, so the kind really changes in about 3 of 16 rounds. That gives rows
    // whose filing contradicts their text, beside the damage inside them.
    const session::StoredEntry entry = stored(rng() % 4 ? c.kind : kinds[rng() % 4], text);
    // Declared before the assertion because the macro runs its statement in a block of its own; a
    // variable declared in there would be gone by the time of the comparison.
    ReadRow tree;
    ASSERT_NO_THROW(tree = read_row_through_tree(entry));
    std::optional<ReadRow> read;
    ASSERT_NO_THROW(read = read_row_from_text(entry));
    // A declined row is a valid outcome of the damage. For such a row, only the absence of an
    // exception has been checked.
    if (!read) continue;
    ++from_text;
    // Fatal, so the test ends at the first row read differently, and the trace prints that row's
    // damaged text.
    ASSERT_EQ(differences(*read, tree), "");
  }
  // The damage leaves many rows in shapes the text road takes: the comparison is not empty.
  EXPECT_GT(from_text, 300u);
}

// A block or part whose type or text is of another type than a string reads as far as it goes:
// one damaged row does not fail the replay of the whole conversation.
TEST(TranscriptRowRead, ADamagedResultDoesNotFailTheReading) {
  // Of the four parts only the last is told: the first has a type that is not "text", and the next
  // two have a text of 7 and of null. The result is "kept" alone, with nothing put in for the
  // parts that were passed over. The tree road is called directly, so this holds whether or not
  // the text road takes such a row.
  const ReadRow parts = read_row_through_tree(stored("user", R"({"type":"user","uuid":"u","timestamp":"t",
      "message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":[
        {"type":5,"text":"a"},{"type":"text","text":7},{"type":"text","text":null},{"type":"text","text":"kept"}]}]}})"));
  // Fatal because the next line reads the first element, which an empty list does not have.
  ASSERT_EQ(parts.told.size(), 1u);
  EXPECT_EQ(parts.told[0].second.text, "kept");
  EXPECT_TRUE(parts.message.has_value());
  // The typed reading takes a tag given as the kind's position; what the model was told is only
  // taken from a result named as one.
  const ReadRow positional = read_row_through_tree(stored("user", R"({"type":"user","uuid":"u","timestamp":"t",
      "message":{"role":"user","content":[{"type":2,"tool_use_id":"tu1","content":"x"}]}})"));
  // Shows that the row was read at all. Otherwise the empty `told` below could come merely from a
  // reading that failed.
  ASSERT_TRUE(positional.message.has_value());
  EXPECT_TRUE(positional.told.empty());
}

// The rows the replay rebuilds from their text keep it, and no reason for the log: it would quote
// the whole prompt for nothing. A row it cannot rebuild keeps the reason.
TEST(TranscriptRowRead, ABodyOfOneStringIsRebuiltFromItsText) {
  // In the row the content is `say \"hi\"`, ten characters with its backslashes; the expected text
  // is the eight characters they stand for. A reader that copied the raw bytes would fail here.
  const std::string meta = R"({"type":"user","uuid":"u","timestamp":"t","isMeta":true,
      "message":{"role":"user","content":"say \"hi\""}})";
  // The same expectations are put to both `read_row` and the tree, since agreement between the two
  // alone would not show that either is right.
  for (const ReadRow& prompt : {read_row(stored("user", meta)), read_row_through_tree(stored("user", meta))}) {
    // A rebuilt prompt has its body in `text` and no `message`, so code that uses a `ReadRow` has
    // to look at both before it takes a row for empty.
    EXPECT_FALSE(prompt.message.has_value());
    EXPECT_EQ(prompt.text, "say \"hi\"");
    EXPECT_EQ(prompt.error, "");
    EXPECT_TRUE(prompt.is_meta);
  }
  const ReadRow blank = read_row(stored("user", R"({"type":"user","uuid":"u","timestamp":"t",
      "message":{"role":"user","content":"  "}})"));
  // A body of two spaces gives nothing to rebuild, so `text` stays unset rather than blank and the
  // reason is kept, with the spaces quoted in it.
  EXPECT_FALSE(blank.text.has_value());
  EXPECT_EQ(blank.error, R"(invalid type: string "  ", expected a sequence)");
  // The row is the one used above, filed as a system row instead. Its text is still read, but the
  // reason now stays, so whether the reason is cleared depends on the kind the store filed the row
  // under and not on the "type" in the text.
  const ReadRow elsewhere = read_row(stored("system", meta));
  EXPECT_EQ(elsewhere.text, "say \"hi\"");
  EXPECT_EQ(elsewhere.error, R"(invalid type: string "say \"hi\"", expected a sequence)");
}

// What the store writes for a turn (a prompt, an answer with its thinking and a call, the call's
// result with its record) is what the text road takes: none of it falls back to the tree.
TEST(TranscriptRowRead, RowsTheStoreWritesReadFromTheirText) {
  std::vector<protocol::Message> turn;
  protocol::UserMessage prompt;
  // The prompt mixes what a writer may have to escape: quotes, a letter outside ASCII given as its
  // two UTF-8 bytes, a slash and a line feed.
  prompt.message.content.emplace_back(protocol::UserTextBlock{"find \"main\" in caf\xC3\xA9/\n"});
  turn.emplace_back(prompt);
  protocol::AssistantMessage answer;
  answer.message.content.emplace_back(protocol::AssistantThinkingBlock{"look first", "sig"});
  answer.message.content.emplace_back(protocol::AssistantTextBlock{"Looking."});
  protocol::AssistantToolUseBlock call;
  // The same id stands in the call, in its result and as the key of the record added below, as it
  // would for one real call.
  call.id = "toolu_1";
  call.name = "Grep";
  call.input = {{"pattern", "main"}, {"path", "caf\xC3\xA9"}};
  answer.message.content.emplace_back(call);
  answer.is_api_error_message = false;
  turn.emplace_back(answer);
  protocol::UserMessage result;
  result.message.content.emplace_back(
      protocol::UserToolResultBlock{"toolu_1", protocol::ToolResultContent(std::string("a.c:1:int main")), true});
  result.is_meta = false;
  turn.emplace_back(result);

  for (std::size_t i = 0; i < turn.size(); ++i) {
    auto row = protocol::transcript_row_entry(turn[i], std::nullopt);
    ASSERT_TRUE(static_cast<bool>(row));
    json::Value content = row->object;
    // Only the last row, the result, gets a record. Adding 1 to `i` avoids subtracting from an
    // unsigned size: with three messages the condition holds at `i` 2.
    if (i + 1 == turn.size()) content["toolUseResults"] = {{"toolu_1", {{"matches", 1}}}};
    auto line = session::encode_transcript_line(session::TranscriptEntry::make(row->type, content)).line;
    // This takes off one character whatever it is, so it relies on the encoder ending each line
    // with a single line feed.
    line.pop_back();  // the line feed
    const session::StoredEntry entry = stored(row->type, line);
    const std::optional<ReadRow> text = read_row_from_text(entry);
    // Fatal because the comparison below dereferences the reading. The line is printed so that a
    // row which fell back to the tree can be seen as it was written.
    ASSERT_TRUE(text.has_value()) << line;
    EXPECT_EQ(differences(*text, read_row_through_tree(entry)), "") << line;
  }
}

}  // namespace
}  // namespace tavik::tui::runner
