// A workflow journal read with the Read tool: one line per step with its latest state, and the
// texts that are no journal and keep the ordinary result lines.
#include "tui/render/journal_preview.hpp"

#include <gtest/gtest.h>

#include "tui/render/result_lines.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using Lines = std::vector<std::string>;
using tool_helpers::journal_preview;

// Checks that a Read of a workflow journal is shown as one line per step, and that other texts and
// files are not. read_of builds the completed call with the path in its input and the text in its
// output. journal_preview looks at the text, reads_journal decides by file name, and
// tool_result_lines brings both together, so the cases test each alone and then the joined result.
ToolSegment read_of(std::string text, std::string path = "/runs/r1/journal.jsonl") {
  ToolSegment t = testing::tool("r", "Read", ToolSegmentStatus::Completed, {{"file_path", path}});
  t.raw_output = json::Value{{"file", {{"content", std::move(text)}}}};
  return t;
}

TEST(JournalPreview, StepsWithTheirLatestState) {
  // Lines with the same key fold into one step that keeps its first position and takes its latest
  // state, so k3 goes from started through completed to failed. The phase of k1 comes from its
  // start line and its figures from its result. A progress line makes no step, and the error
  // without a key, the tenth non-blank line, is named event-10. That leaves six steps.
  const std::string journal =
      R"({"type":"started","key":"k1","opts":{"label":"Plan it\nmore","phase":" plan "}})" "\n"
      R"({"type":"result","key":"k1","tokens":1500,"toolCalls":1,"durationMs":2350})" "\n"
      "\n"
      R"({"type":"started","key":"k2","prompt":"  \n Find bugs \n"})" "\n"
      R"({"type":"started","key":"k3"})" "\n"
      R"({"type":"result","key":"k3","durationMs":1050})" "\n"
      R"({"type":"error","key":"k3","error":"boom"})" "\n"
      R"({"type":"result","key":{"n":1},"durationMs":12500})" "\n"
      R"({"type":"result","key":"k5"})" "\n"
      R"({"type":"progress","key":"k6"})" "\n"
      R"({"type":"error"})" "\n";
  // Durations are not rounded up: 2350 ms shows as 2.3s, 1050 as 1s and 12500 as 12s. A key that
  // is an object is shown as its JSON, and a step without figures has no brackets.
  EXPECT_EQ(journal_preview(read_of(journal)),
            (Lines{"Workflow journal (6 steps)",
                   "\u2713 [plan] k1 \u2014 completed (1.5k tokens \u00b7 1 tool \u00b7 2.3s)",
                   "\u2022 Find bugs \u2014 started",
                   "\u2717 k3 \u2014 failed: boom",
                   "\u2713 {\"n\":1} \u2014 completed (12s)",
                   "\u2713 k5 \u2014 completed",
                   "\u2717 event-10 \u2014 failed"}));
  // The Read tool's numbered lines read the same; the call's result lines are the preview.
  ToolSegment numbered = read_of("     1\t{\"type\":\"result\",\"key\":\"a\",\"durationMs\":1050}\n");
  EXPECT_EQ(tool_helpers::tool_result_lines(numbered, false, empty_agent_usage()),
            (Lines{"Workflow journal (1 steps)", "\u2713 a \u2014 completed (1s)"}));
  // One header and one step; the count has to agree with the lines listed above.
  EXPECT_EQ(tool_helpers::tool_result_line_count(numbered, empty_agent_usage()), 2u);
}

TEST(JournalPreview, TextsThatAreNoJournal) {
  // One line that is not JSON rules out the whole text, even after a valid step.
  EXPECT_FALSE(journal_preview(read_of("{\"type\":\"started\",\"key\":\"a\"}\nplain words\n")));
  // Both lines are valid JSON, but neither yields a step.
  EXPECT_FALSE(journal_preview(read_of("{\"type\":\"progress\"}\n[1,2]\n")));
  EXPECT_FALSE(journal_preview(read_of("")));
  // Another file is never previewed, whatever it holds.
  ToolSegment other = read_of("{\"type\":\"started\",\"key\":\"a\"}\n", "/runs/r1/notes.jsonl");
  EXPECT_FALSE(tool_helpers::reads_journal(other));
}

// The file the read answered for names the journal before the path the call asked for.
TEST(JournalPreview, TheReadFileNamesTheJournalBeforeTheAskedPath) {
  struct Case {
    const char* name;
    std::optional<json::Value> input;
    json::Value file;
    bool journal;
  };
  const Case cases[] = {
      {"read file path wins", json::Value{{"file_path", "/tmp/notes.txt"}},
       {{"filePath", "/runs/r1/journal.jsonl"}}, true},
      {"no input, the read file alone", std::nullopt, {{"filePath", "/runs/r1/journal.jsonl"}}, true},
      {"read file of another name wins", json::Value{{"file_path", "/runs/r1/journal.jsonl"}},
       {{"filePath", "/runs/r1/notes.jsonl"}}, false},
      {"a read file path that is no text falls back", json::Value{{"file_path", "/runs/r1/journal.jsonl"}},
       {{"filePath", 7}}, true},
      {"neither names a journal", json::Value{{"file_path", "/tmp/a.txt"}}, json::Value::object(), false},
  };
  for (const Case& c : cases) {
    ToolSegment t = read_of("{\"type\":\"started\",\"key\":\"a\"}\n");
    t.raw_input = c.input;
    // The case's file is copied because the loop adds the content to it, and the result then
    // replaces the whole file map made by read_of.
    json::Value file = c.file;
    file["content"] = "{\"type\":\"started\",\"key\":\"a\"}\n";
    (*t.raw_output)["file"] = file;
    EXPECT_EQ(tool_helpers::reads_journal(t), c.journal) << c.name;
    const Lines lines = tool_helpers::tool_result_lines(t, false, empty_agent_usage());
    // The empty check must come first, since front() on an empty list is undefined.
    EXPECT_EQ(!lines.empty() && lines.front() == "Workflow journal (1 steps)", c.journal) << c.name;
  }
}

}  // namespace
}  // namespace tavik::tui
