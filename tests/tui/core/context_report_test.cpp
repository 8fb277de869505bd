// `/context` and `/cost` over built transcripts: the figures, the sections that appear only when
// they have something to say, and the limits (2000 scanned rows, 16000 bytes).
#include "tui/runner/context_report.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "session/stored_entry.hpp"
#include "tui/runner/conversation_rows.hpp"

namespace tavik::tui::runner {
namespace {

using namespace protocol;

// Rows built here share one uuid, and the scan test pushes 2499 of them and still expects 2000 to
// be counted, so the report must not merge rows by uuid.
Message user_text(std::string text) {
  UserMessage m;
  m.uuid = "u";
  m.message.content.push_back(UserContentBlock(UserTextBlock{std::move(text)}));
  return Message(std::move(m));
}

// The call's cost in the report covers the tool's name as well as its input: "Bash" with
// {"command":"ls"} is 4 + 16 = 20 bytes, the ~5 tokens expected below.
Message tool_use(std::string id, std::string name, json::Value input) {
  AssistantMessage m;
  m.uuid = "a";
  AssistantToolUseBlock use;
  use.id = std::move(id);
  use.name = std::move(name);
  use.input = std::move(input);
  m.message.content.push_back(AssistantContentBlock(std::move(use)));
  return Message(std::move(m));
}

// A result travels in a user row, so it raises the user message count. The id must equal that of a
// tool_use row for the result to be booked under that tool's name.
Message tool_result(std::string id, std::string text, bool is_error = false) {
  UserMessage m;
  m.uuid = "r";
  UserToolResultBlock r{std::move(id), ToolResultContent(std::move(text)), std::nullopt};
  if (is_error) r.is_error = true;
  m.message.content.push_back(UserContentBlock(std::move(r)));
  return Message(std::move(m));
}

Message thinking(std::string text) {
  AssistantMessage m;
  m.uuid = "t";
  m.message.content.push_back(AssistantContentBlock(AssistantThinkingBlock{std::move(text), std::nullopt}));
  return Message(std::move(m));
}

// The returned inputs keep a pointer to the rows, not a copy: pass a named vector that outlives
// the report call, never a temporary. Sources, skill lookup and older-row count stay at their
// defaults for the tests to fill in.
ContextReportInputs inputs(const std::vector<Message>& rows, std::uint32_t used, std::uint32_t window,
                           std::uint32_t threshold) {
  ContextReportInputs in;
  in.model = "m";
  in.provider = "p";
  in.window = window;
  in.used = used;
  in.threshold = threshold;
  in.used_source = "server";
  in.rows = &rows;
  return in;
}

// The search matches anywhere in the report, so the pieces carry their leading newline or indent
// and their closing newline to pin a whole line rather than part of a longer one.
bool has(const std::string& report, std::string_view piece) { return report.find(piece) != std::string::npos; }

TEST(ContextReport, HeadBarCategoriesAndAnEmptyTranscript) {
  const std::vector<Message> none;
  const std::string report = context_report(inputs(none, 50000, 200000, 160000));
  // 50000 of 200000 is 25%, which fills 5 of the bar's 20 cells.
  EXPECT_TRUE(report.starts_with("Context Usage \u2014 m (p)\n"
                                 "\u2B1B\u2B1B\u2B1B\u2B1B\u2B1B\u2B1C\u2B1C\u2B1C\u2B1C\u2B1C\u2B1C\u2B1C\u2B1C\u2B1C"
                                 "\u2B1C\u2B1C\u2B1C\u2B1C\u2B1C\u2B1C  25%\n50.0k / 200.0k tokens (server)\n"))
      << report;
  EXPECT_TRUE(has(report, "  system prompt:   ~0 (not captured)\n"));
  EXPECT_TRUE(has(report, "\nMessages (0)\n  user: 0  assistant: 0\n"));
  EXPECT_FALSE(has(report, "Token Breakdown"));
  EXPECT_FALSE(has(report, "Near context window limit"));
  // The buffer is window less threshold, 200000 - 160000 = 40000. Free space is window less used,
  // 200000 - 50000 = 150000, with the buffer still inside it, so the shares are not meant to add
  // up to 100%.
  EXPECT_TRUE(has(report, "\nContext Categories\n  Autocompact buffer: ~40.0k (20.0%)\n  Free space: ~150.0k (75.0%)\n"))
      << report;
  EXPECT_TRUE(has(report, "\nAuto-compact: standby (threshold: 160.0k)\nPrune level: conservative\n")) << report;

  // A window under 20000 puts the near-limit mark at 0; a zero window shows an empty bar.
  EXPECT_TRUE(has(context_report(inputs(none, 0, 15000, 12000)), "\u26A0 Near context window limit!\n"));
  // Used is 10 here, so a percentage taken as used over window would divide by zero; the report
  // has to handle the zero window first.
  EXPECT_TRUE(has(context_report(inputs(none, 10, 0, 0)), "\u2B1C  0%\n"));
}

TEST(ContextReport, ToolsSkillsDeferredLoadsAndSuggestions) {
  std::vector<Message> rows;
  rows.push_back(user_text(std::string(40, 'u')));  // 10 tokens
  rows.push_back(tool_use("s1", "ToolSearch", json::Value::object()));
  // This result is what marks a deferred tool as loaded. The name is padded with spaces and must
  // still match WebFetch, while the empty string and the number must be passed over without
  // spoiling the list.
  rows.push_back(tool_result("s1", R"({"matched_tools":[" WebFetch ","",3]})"));
  rows.push_back(tool_use("k1", "Skill", json::parse(R"({"skill":"review"})").value()));
  rows.push_back(tool_result("k1", std::string(400, 's')));  // 100 tokens
  rows.push_back(tool_use("b1", "Bash", json::parse(R"({"command":"ls"})").value()));
  rows.push_back(tool_result("b1", std::string(4000, 'r')));  // 1000 tokens
  rows.push_back(tool_result("gone", std::string(8, 'x')));   // its call is not in the transcript
  rows.push_back(thinking(std::string(100, 't')));

  ContextReportInputs in = inputs(rows, 1000, 200000, 160000);
  // WebFetch was loaded by the search above, so its 50 tokens count and it moves under the
  // built-in tools. NotebookEdit was not, so it is only named as deferred and its 70 tokens stay
  // out of the total.
  in.sources.deferred_tools = {{"WebFetch", 50, false}, {"NotebookEdit", 70, false}};
  in.sources.builtin_tools = {{"Bash", 300}};
  // The lookup's number picks the heading a skill is listed under: 0 puts review under [Project].
  in.skill_source = [](const std::string& name) -> std::optional<std::uint8_t> {
    if (name == "review") return 0;  // a project skill
    return std::nullopt;
  };
  const std::string report = context_report(in);
  EXPECT_TRUE(has(report, "  deferred tools:  ~50\n")) << report;
  EXPECT_TRUE(has(report, "  skills:          ~100\n")) << report;
  EXPECT_TRUE(has(report, "\nBuilt-in Tools\n  Bash: ~300\n  WebFetch: ~50\n  (deferred: NotebookEdit)\n")) << report;
  EXPECT_TRUE(has(report, "\nSkills\n  [Project]\n    review: ~100\n")) << report;
  EXPECT_TRUE(has(report, "\nTop Tools (by tokens)\n  Bash: 1x  ~1.0k (call: ~5, result: ~1.0k)\n")) << report;
  // With no call to take a name from, the result still counts: 8 bytes make 2 tokens under
  // <unknown>, with zero calls.
  EXPECT_TRUE(has(report, "  <unknown>: 0x  ~2 (call: ~0, result: ~2)\n")) << report;
  EXPECT_TRUE(has(report, "Consider /prune sweep to clear old results.")) << report;
  // The thinking row is 100 bytes, about 25 tokens, too little to bring up this suggestion.
  EXPECT_FALSE(has(report, "Thinking blocks use")) << report;
}

// The used figure is the session's counter with its source as the counter names it: without a
// count the report invents none.
TEST(ContextReport, UsedTokensAreTheSessionCounterWithItsSource) {
  std::vector<Message> rows;
  rows.push_back(user_text(std::string(4000, 'u')));  // 1000 tokens
  struct Case {
    const char* name;
    std::string source;
    std::uint32_t used;
    // The zero case starts with a newline because "0 / 200.0k" alone would also be found inside
    // "500 / 200.0k".
    std::string want;
  } cases[] = {
      {"no count at all", "unknown", 0, "\n0 / 200.0k tokens (unknown)\n"},
      {"the provider's count", "server", 500, "500 / 200.0k tokens (server)\n"},
      {"the engine's own estimate", "estimated", 700, "700 / 200.0k tokens (estimated)\n"},
  };
  for (const Case& c : cases) {
    ContextReportInputs in = inputs(rows, c.used, 200000, 160000);
    in.used_source = c.source;
    // Sources and transcript come to about 1500 + 500 + 1000 = 3000 tokens, a figure that matches
    // no case, so a report that summed them instead of using the counter would fail.
    in.sources.system_prompt = {{"system", 1500}};
    in.sources.builtin_tools = {{"Bash", 500}};
    EXPECT_TRUE(has(context_report(in), c.want)) << c.name << "\n" << context_report(in);
  }
}

// The system text the engine sent counts among the prompt's sources; while it sums to nothing
// the report says it was not captured instead of inventing a figure.
TEST(ContextReport, SystemPromptAmongThePromptSources) {
  struct Case {
    const char* what;
    std::vector<NamedEstimate> system_prompt;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The second case has an entry whose estimate is 0: the sum decides, not whether the list is
  // empty. The last two show both number forms, 700 in full and 2500 as 2.5k.
  const std::vector<Case> cases = {
      {"nothing captured yet", {}, {"  system prompt:   ~0 (not captured)\n"}, {}},
      {"a prompt too short for a token", {{"Resolved system prompt", 0}}, {"  system prompt:   ~0 (not captured)\n"}, {}},
      {"a resolved prompt", {{"Resolved system prompt", 700}}, {"  system prompt:   ~700\n"}, {"not captured"}},
      {"a long one", {{"Resolved system prompt", 2500}}, {"  system prompt:   ~2.5k\n"}, {"not captured"}},
  };
  const std::vector<Message> none;
  for (const Case& k : cases) {
    ContextReportInputs in = inputs(none, 1000, 200000, 160000);
    in.sources.system_prompt = k.system_prompt;
    const std::string report = context_report(in);
    for (const auto& piece : k.present) EXPECT_TRUE(has(report, piece)) << k.what << ": " << piece << "\n" << report;
    for (const auto& piece : k.absent) EXPECT_FALSE(has(report, piece)) << k.what << ": " << piece << "\n" << report;
  }
}

TEST(ContextReport, OnlyTheNewest2000RowsAreScannedAndTheTextIsCut) {
  std::vector<Message> rows;
  // This call is row 0 of 2500. The scan covers rows 500 to 2499, so it falls outside, which is
  // also why the assistant count is 0.
  rows.push_back(tool_use("old", "Read", json::Value::object()));
  for (int i = 0; i < 2499; ++i) rows.push_back(user_text("hi"));
  const std::string report = context_report(inputs(rows, 1, 100000, 80000));
  EXPECT_TRUE(has(report, "\nMessages (2500, scanned latest 2000; skipped 500)\n  user: 2000  assistant: 0\n"))
      << report;
  EXPECT_FALSE(has(report, "Read:")) << "a call before the window counts nowhere";
  // The same conversation with only its newest 2000 rows read out, the 500 before them counted.
  const std::vector<Message> newest(rows.end() - 2000, rows.end());
  ContextReportInputs held = inputs(newest, 1, 100000, 80000);
  // Older rows count as skipped and towards the total, 2000 + 500 = 2500, so the text must equal
  // that of the full transcript.
  held.older_rows = 500;
  EXPECT_EQ(context_report(held), report);

  ContextReportInputs big = inputs(rows, 1, 100000, 80000);
  for (int i = 0; i < 400; ++i) big.sources.instruction_files.push_back({"/a/very/long/memory/file/name/" + std::to_string(i) + "\u00e9\u00e9\u00e9", 1});
  const std::string cut = context_report(big);
  EXPECT_TRUE(cut.ends_with("\n\n[context output truncated]\n"));
  // The truncation notice is 29 bytes and comes on top of the 16000 limit.
  EXPECT_LE(cut.size(), 16000u + 29u);
}

// The stored conversation as the report reads it: every call under its tool's name, every result
// in the row that answered it, a prompt stored as plain text as one text block; nothing from
// before the context was started afresh, no compaction copies, no rows kept for the reader only,
// no rows of other kinds.
TEST(ContextReport, ReadsTheStoredConversation) {
  std::vector<session::StoredEntry> entries;
  int n = 0;
  // Fills in the fields each stored entry needs, so the calls below give only what differs. The
  // counter makes the uuids distinct, e0 to e10.
  auto add = [&](const std::string& kind, const char* object) {
    json::Value value = json::parse(object).value();
    value["type"] = kind;
    value["uuid"] = "e" + std::to_string(n++);
    value["timestamp"] = "2026-01-02T03:04:05.000Z";
    entries.push_back(session::StoredEntry::from_entry(session::TranscriptEntry::make(kind, std::move(value))));
  };
  add("user", R"({"message":{"role":"user","content":"a prompt from before"}})");
  // The reset mark drops the prompt before it, and being a system entry it yields no row itself.
  add("system", R"({"subtype":"informational","content":"Context cleared","contextReset":true})");
  add("user", R"({"message":{"role":"user","content":"look around"}})");
  add("assistant", R"({"message":{"role":"assistant","content":[{"type":"tool_use","id":"s1","name":"ToolSearch","input":{"query":"select:Sleep"}}]}})");
  // This result's content is a plain string holding JSON, whereas Glob's below is a list of text
  // blocks; both forms must be read and measured by their text.
  add("user", R"({"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"s1","content":"{\"matched_tools\":[\"Sleep\"]}"}]}})");
  add("custom-title", R"({"customTitle":"a title"})");
  add("assistant", R"({"message":{"role":"assistant","content":[{"type":"tool_use","id":"g1","name":"Glob","input":{"pattern":"*"}}]}})");
  add("user", R"({"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"g1","content":[{"type":"text","text":"a.txt"}]}]}})");
  add("user", R"({"isCompactionCopy":true,"message":{"role":"user","content":[{"type":"text","text":"kept by a compaction"}]}})");
  add("user", R"({"isVisibleInTranscriptOnly":true,"message":{"role":"user","content":[{"type":"text","text":"for the reader"}]}})");
  add("assistant", R"({"message":{"role":"assistant","content":[{"type":"text","text":"Done."}]}})");

  const ConversationRows all = newest_conversation_rows(entries, 2000);
  // Dropped entries are not older rows: of 11 entries 6 become rows, and the other 5 are not
  // counted anywhere.
  EXPECT_EQ(all.older, 0u);
  ASSERT_EQ(all.newest.size(), 6u);
  ContextReportInputs in = inputs(all.newest, 1000, 200000, 160000);
  in.sources.deferred_tools = {{"Sleep", 132, false}, {"Workflow", 200, false}};
  const std::string report = context_report(in);
  // Tokens are bytes over 4, rounded down for call and result separately. ToolSearch's call is 10
  // + 24 = 34 bytes, so 8, and its result 27, so 6: 14 in total, where 61 bytes taken together
  // would give 15.
  for (const char* piece : {"  deferred tools:  ~132\n", "\nMessages (6)\n  user: 3  assistant: 3\n",
                            "  text: 2  tool_use: 2  tool_result: 2\n",
                            // "look around" and "Done.": 11 and 5 bytes.
                            "  user text:       ~2\n  assistant text:  ~1\n",
                            // {"matched_tools":["Sleep"]}: 27 bytes; "a.txt": 5.
                            "  ToolSearch: 1x  ~14 (call: ~8, result: ~6)\n", "  Glob: 1x  ~5 (call: ~4, result: ~1)\n",
                            "  Sleep: ~132\n  (deferred: Workflow)\n"}) {
    EXPECT_TRUE(has(report, piece)) << piece << "\n" << report;
  }
  // Calls must appear under the tool's own name. The two leading spaces keep this piece from
  // matching inside "  ToolSearch:".
  EXPECT_FALSE(has(report, "  Search:")) << report;

  // Only the newest rows are read out; the others are counted.
  const ConversationRows newest = newest_conversation_rows(entries, 2);
  // Four of the 6 kept rows, not 9 of the 11 entries: the limit applies after the filtering.
  EXPECT_EQ(newest.older, 4u);
  // Stops the test here on a wrong size, since the next line indexes the second row. Rows keep
  // their order, so that one is the closing "Done.".
  ASSERT_EQ(newest.newest.size(), 2u);
  EXPECT_TRUE(newest.newest[1].get_if<AssistantMessage>() != nullptr);
}

TEST(CostEstimate, DurationForms) {
  const std::vector<Message> none;
  const ContextReportInputs in = inputs(none, 1500, 200000, 160000);
  // Elapsed time is in milliseconds and part seconds are dropped, so 59999 is 59s. Once a larger
  // unit appears the smaller ones stay, even at zero: 3600000 is 1h 0m 0s.
  struct Case {
    std::uint64_t elapsed;
    const char* duration;
  } cases[] = {{59999, "59s"}, {60000, "1m 0s"}, {3599999, "59m 59s"}, {3600000, "1h 0m 0s"}, {0, "0s"}};
  for (const Case& c : cases) {
    const std::string text = cost_estimate(in, 1000, 1000 + c.elapsed);
    EXPECT_TRUE(text.starts_with(std::string("Cost estimate (local)\n  session duration: ") + c.duration + "\n"))
        << text;
  }
  // The start lies 4000 ms after the end; an unsigned difference would wrap round to an enormous
  // duration, so the order has to be checked before subtracting.
  EXPECT_TRUE(has(cost_estimate(in, 5000, 1000), "session duration: 0s\n")) << "a start in the future is 0s";
  EXPECT_TRUE(has(cost_estimate(in, 0, 0), "  context usage: 1.5k / 200.0k tokens (server)\n"));
}

}  // namespace
}  // namespace tavik::tui::runner
