// The workflow call's progress panel: entries grouped into a phase table, the summary layout, the
// readers of malformed progress, the colours of a table row, the fold of a running panel, and the
// call drawn into a buffer.
#include "tui/render/workflow_panel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tui/render/screen.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/render/tool_summary.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using testing::rows_of;
using testing::text_content;
using testing::tool;
using S = ToolSegmentStatus;
using Lines = std::vector<std::string>;
using namespace workflow_progress;

json::Value event(std::uint64_t sequence, json::Value entry) {
  return {{"type", "workflow_progress"}, {"sequence", sequence}, {"entry", std::move(entry)}};
}
json::Value phase(std::string title, std::string state) {
  return {{"type", "phase"}, {"title", std::move(title)}, {"state", std::move(state)}};
}
json::Value agent(std::string label, std::uint64_t index, json::Value extra = json::Value::object()) {
  json::Value a = {{"type", "agent"}, {"label", std::move(label)}, {"index", index}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}
json::Value log_line(std::string message) { return {{"type", "log"}, {"message", std::move(message)}}; }

ToolSegment with_content_text(ToolSegment t, std::string text) {
  t.content.emplace();
  t.content->push_back(text_content(std::move(text)));
  return t;
}

ToolSegment workflow(json::Value output, S status = S::Completed, json::Value input = json::Value::object()) {
  ToolSegment t = tool("w", "Workflow", status, std::move(input));
  t.raw_output = std::move(output);
  return t;
}

json::Value with_entries(std::vector<json::Value> entries, json::Value out = json::Value::object()) {
  json::Value list = json::Value::array();
  for (auto& e : entries) list.push_back(std::move(e));
  out["workflowProgress"]["entries"] = std::move(list);
  return out;
}

TEST(WorkflowPanel, EntriesBecomeAPhaseTableWithSummaryAndLogs) {
  auto entries = [] {
    return std::vector<json::Value>{event(1, phase("Plan", "start")), event(2, agent("a", 2)),
                                    event(3, agent("b", 1)), event(4, phase("Plan", "done")), event(5, log_line("hi"))};
  };
  const Lines table = {"   Phase     \u2502 Agents",
                       "   \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u253c\u2500"
                       "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500",
                       "   done Plan \u2502 running b", "             \u2502 running a", "   Log: hi"};
  Lines want = {"   running \u00b7 1 phases \u00b7 2 agents"};
  want.insert(want.end(), table.begin(), table.end());
  EXPECT_EQ(render_workflow_panel(workflow(with_entries(entries(), {{"status", "running"}})), 0), want);
  // No status: no summary line, and no blank line after it at a higher level either.
  EXPECT_EQ(render_workflow_panel(workflow(with_entries(entries())), 1), table);
  // A run id and a blank line under the summary from level 1 on.
  json::Value out = with_entries(entries(), {{"status", "running"}, {"runId", "r1"}});
  Lines lvl1 = *render_workflow_panel(workflow(out), 1);
  ASSERT_GE(lvl1.size(), 2u);
  EXPECT_EQ(lvl1[0], "   run r1 \u00b7 running \u00b7 1 phases \u00b7 2 agents");
  EXPECT_EQ(lvl1[1], "");
}

// The summary counts every call the run made, as the run's own agent count does: two calls of one
// prompt are two agents.
TEST(WorkflowPanel, TheSummaryCountsEveryCall) {
  std::vector<json::Value> entries;
  std::uint64_t seq = 0;
  for (std::uint64_t i : {1, 2}) {
    entries.push_back(event(++seq, agent("Find  bugs", i, {{"phaseTitle", "Find"}})));
    entries.push_back(event(++seq, agent("Find  bugs", i, {{"phaseTitle", "Find"}, {"state", "completed"}})));
  }
  for (auto [label, i] : {std::pair{"x", 3}, std::pair{"y", 4}}) entries.push_back(event(++seq, agent(label, i)));
  for (auto [label, i] : {std::pair{"y", 4}, std::pair{"x", 3}})
    entries.push_back(event(++seq, agent(label, i, {{"state", "completed"}})));
  const Lines lines = *render_workflow_panel(workflow(with_entries(entries, {{"status", "completed"}})), 0);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "   completed \u00b7 2 phases \u00b7 4 agents");
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
            (Lines{"   done Find     \u2502 done Find  bugs", "                 \u2502 done Find  bugs",
                   "   done Workflow \u2502 done x", "                 \u2502 done y"}));
}

// The log lines of the entries layout are the progress's own: the result's "logs" adds none.
TEST(WorkflowPanel, TheEntriesLayoutDrawsTheProgresssLogLinesOnly) {
  json::Value out = with_entries({event(1, phase("Plan", "completed"))}, {{"status", "completed"}});
  out["result"] = {{"logs", {"first"}}, {"result", 1}};
  const Lines lines = *render_workflow_panel(workflow(out), 0);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("   Log: "); }), 0);
  json::Value live = with_entries({event(1, phase("Plan", "completed")), event(2, log_line("first"))}, {{"status", "completed"}});
  live["result"] = {{"logs", {"first"}}};
  const Lines drawn = *render_workflow_panel(workflow(live), 0);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "   Log: first"), 1);
}

TEST(WorkflowPanel, GroupingAndAgentRows) {
  struct Case {
    const char* name;
    std::vector<json::Value> entries;
    Lines body;  // the table's rows after heading and rule
  } cases[] = {
      {"an agent before any phase lands in Workflow", {event(1, agent("x", 0))}, {"   running Workflow \u2502 running x"}},
      {"same label replaces", {event(1, agent("x", 0)), event(2, agent("x", 0, {{"state", "done"}}))},
       {"   running Workflow \u2502 done x"}},
      {"same non-zero index replaces", {event(1, agent("x", 3)), event(2, agent("y", 3))},
       {"   running Workflow \u2502 running y"}},
      // Calls the run numbered apart are two rows under one label: a retried failure keeps its
      // error, and the second asking of one prompt does not take the first one's place.
      {"one label on two numbered calls",
       {event(1, agent("Find  bugs", 1)), event(2, agent("Find  bugs", 1, {{"state", "completed"}, {"tokens", 10}})),
        event(3, agent("Find  bugs", 2)), event(4, agent("Find  bugs", 2, {{"state", "completed"}, {"tokens", 20}}))},
       {"   running Workflow \u2502 done Find  bugs \u00b7 10 tokens", "                    \u2502 done Find  bugs \u00b7 20 tokens"}},
      {"a retried failure keeps its error row",
       {event(1, agent("fix", 1)), event(2, agent("fix", 1, {{"state", "error"}, {"error", "timed out"}})),
        event(3, agent("fix", 2)), event(4, agent("fix", 2, {{"state", "completed"}}))},
       {"   running Workflow \u2502 failed fix \u00b7 error: timed out", "                    \u2502 done   fix"}},
      {"an unnumbered entry finds a numbered one by its label",
       {event(1, agent("x", 4)), event(2, agent("x", 0, {{"state", "done"}}))}, {"   running Workflow \u2502 done x"}},
      {"a phase without agents", {event(1, phase("Build", "completed"))}, {"   done Build \u2502 \u2014"}},
      {"figures", {event(1, agent("f", 1, {{"durationMs", 1100}, {"toolCalls", 1}, {"tokens", 1234}, {"error", " bad "}}))},
       {"   running Workflow \u2502 running f \u00b7 1.1s \u00b7 1 tool \u00b7 1.2k tokens \u00b7 error: bad"}},
      {"durations and counts at their edges",
       {event(1, agent("a", 1, {{"durationMs", 0}, {"tokens", 999}})), event(2, agent("b", 2, {{"durationMs", 999}, {"tokens", 1000}})),
        event(3, agent("c", 3, {{"durationMs", 1000}})), event(4, agent("d", 4, {{"durationMs", 9999}})),
        event(5, agent("e", 5, {{"durationMs", 10000}, {"tool_calls", 2}})), event(6, agent("g", 6, {{"durationMs", 1099}}))},
       {"   running Workflow \u2502 running a \u00b7 999 tokens", "                    \u2502 running b \u00b7 999ms \u00b7 1.0k tokens",
        "                    \u2502 running c \u00b7 1s", "                    \u2502 running d \u00b7 9.9s",
        "                    \u2502 running e \u00b7 10s \u00b7 2 tools", "                    \u2502 running g \u00b7 1s"}},
      {"agents sort by index, unnumbered first",
       {event(1, phase("P", "start")), event(2, agent("two", 2)), event(3, agent("none", 0)), event(4, agent("one", 1))},
       {"   running P \u2502 running none", "             \u2502 running one", "             \u2502 running two"}},
      // The run's texts are shown with their hidden and reordering characters as escapes, and the
      // phase column is as wide as the escapes make it.
      {"hidden and reordering characters",
       {event(1, phase("Pl\u200ban", "done")), event(2, agent("sc\u202ean", 1, {{"error", "b\u2066ad"}})),
        event(3, agent("b", 2)), event(4, log_line("l\u200dog"))},
       {"   done Pl\\u200ban \u2502 running sc\\u202ean \u00b7 error: b\\u2066ad",
        "                   \u2502 running b", "   Log: l\\u200dog"}},
  };
  for (auto& c : cases) {
    auto lines = render_workflow_panel(workflow(with_entries(c.entries)), 0);
    ASSERT_TRUE(lines) << c.name;
    ASSERT_GE(lines->size(), 2u) << c.name;
    Lines body(lines->begin() + 2, lines->end());
    EXPECT_EQ(body, c.body) << c.name;
  }
}

// A phase the script never entered (named only by its agents' `phase` option, or the "Workflow"
// group) reads from its agents once the run has finished; until then it reads "running". A phase
// the script entered keeps the state of its own events.
TEST(WorkflowPanel, AFinishedRunsUnenteredPhasesReadFromTheirAgents) {
  const json::Value done = {{"state", "completed"}};
  const std::vector<json::Value> entries = {
      event(1, agent("f1", 1, {{"phaseTitle", "Find"}, {"state", "completed"}})),
      event(2, agent("f2", 2, {{"phaseTitle", "Find"}, {"state", "completed"}})),
      event(3, agent("v1", 3, {{"phaseTitle", "Verify"}, {"state", "error"}})),
      event(4, agent("loose", 4, done)),
      event(5, phase("Open", "start")),
      event(6, agent("o1", 5, {{"phaseTitle", "Open"}, {"state", "completed"}}))};
  struct Case {
    const char* status;  // nullptr: no status yet
    Lines headers;       // Find, Verify, Workflow, Open
  } cases[] = {
      {nullptr, {"running Find", "running Verify", "running Workflow", "running Open"}},
      {"running", {"running Find", "running Verify", "running Workflow", "running Open"}},
      {"completed", {"done Find", "failed Verify", "done Workflow", "running Open"}},
      {"failed", {"done Find", "failed Verify", "done Workflow", "running Open"}},
  };
  for (const auto& c : cases) {
    json::Value out = c.status ? json::Value{{"status", c.status}} : json::Value::object();
    const Lines lines = *render_workflow_panel(workflow(with_entries(entries, out)), 0);
    Lines headers;
    for (const auto& l : lines) {
      const auto bar = l.find(" \u2502 ");
      if (bar == std::string::npos || l.starts_with("   Phase") || l.starts_with("    ")) continue;
      std::istringstream cell(l.substr(3, bar - 3));  // the state is padded to the widest one
      std::string state, title;
      cell >> state >> title;
      headers.push_back(state + " " + title);
    }
    EXPECT_EQ(headers, c.headers) << (c.status ? c.status : "no status");
  }
  // A phase with an agent that never reported its end keeps reading as that agent does, unless
  // another of its agents failed.
  const auto first_row = [](std::vector<json::Value> agents) {
    return (*render_workflow_panel(workflow(with_entries(std::move(agents), {{"status", "failed"}})), 0))[3];
  };
  EXPECT_EQ(first_row({event(1, agent("a", 1, {{"phaseTitle", "Find"}, {"state", "completed"}})),
                       event(2, agent("b", 2, {{"phaseTitle", "Find"}}))}),
            "   running Find \u2502 done    a");
  EXPECT_EQ(first_row({event(1, agent("a", 1, {{"phaseTitle", "Find"}, {"state", "failed"}})),
                       event(2, agent("b", 2, {{"phaseTitle", "Find"}}))}),
            "   failed Find \u2502 failed  a");
}

TEST(WorkflowPanel, WideCellsAndTheExpandedLevel) {
  const std::string title(40, 'T');
  auto lines = *render_workflow_panel(workflow(with_entries({event(1, phase(title, "done")), event(2, agent(std::string(100, 'l'), 1))})), 0);
  // The phase column stops at 28 columns (27 and "…"); the agent row is whole, the rule caps at 48.
  EXPECT_EQ(lines[2].substr(0, 3 + 27), "   " + std::string("done ") + std::string(22, 'T'));
  EXPECT_NE(lines[2].find("\u2026 \u2502 running " + std::string(100, 'l')), std::string::npos) << lines[2];
  std::size_t dashes = 0;
  for (std::size_t i = lines[1].find("\u253c"); i < lines[1].size(); i += 3) dashes += lines[1].compare(i, 3, "\u2500") == 0;
  EXPECT_EQ(dashes, 49u);  // "─" after "┼" and 48 more

  json::Value details = json::Value::array({json::Value{{"name", "Read"}, {"input", {{"file_path", "a.rs"}}}, {"ok", false}},
                                            "ping", json::Value{{"name", 5}}, json::Value{{"name", "Bash"}, {"input", nullptr}, {"raw_input", "ls"}}});
  json::Value out = with_entries({event(1, agent("a", 1, {{"toolCallDetails", details}}))},
                                 {{"status", "done"}, {"runId", "r9"}, {"transcriptDir", "/tmp/t"}, {"result", {{"n", 5}}}, {"error", "  "}});
  auto full = *render_workflow_panel(workflow(out, S::Completed, {{"scriptPath", "s.js"}}), 2);
  ASSERT_GE(full.size(), 9u);
  const Lines tail(full.end() - 9, full.end());
  EXPECT_EQ(tail[0], "   running Workflow \u2502 running a");
  EXPECT_EQ(tail[1], "                    \u2502   - Read(" + tool_helpers::fields_summary(json::Value{{"file_path", "a.rs"}}) + ") [failed]");
  EXPECT_EQ(tail[2], "                    \u2502   - ping");
  EXPECT_EQ(tail[3], "                    \u2502   - tool");
  EXPECT_EQ(tail[4], "                    \u2502   - Bash");
  EXPECT_EQ(tail[5], "   Run id: r9");
  EXPECT_EQ(tail[6], "   Output: /tmp/t");
  EXPECT_EQ(tail[7], "   Script: s.js");
  EXPECT_EQ(tail[8], "   Result: " + tool_helpers::fields_summary(json::Value{{"n", 5}}));  // a blank error is left out
}

TEST(WorkflowPanel, SummaryLayoutAndNothingToShow) {
  EXPECT_FALSE(render_workflow_panel(workflow(json::Value::object()), 0));
  ToolSegment none = tool("w", "Workflow", S::Completed);
  EXPECT_FALSE(render_workflow_panel(none, 0));
  EXPECT_EQ(render_workflow_panel(workflow({{"error", "boom"}}), 0), (Lines{"   error: boom"}));
  json::Value out = {{"status", "done"}, {"agentCount", 1}, {"phases", {"A", {{"title", "B"}}, 3, {{"name", "x"}}, "  "}},
                     {"summary", " two phases "}, {"logs", {"first", 2, " second "}}};
  EXPECT_EQ(render_workflow_panel(workflow(out), 0),
            (Lines{"   done \u00b7 2 phases \u00b7 1 agent", "   \u2022 A", "   \u2022 B"}));
  EXPECT_EQ(render_workflow_panel(workflow(out), 2),
            (Lines{"   done \u00b7 2 phases \u00b7 1 agent", "   \u2022 A", "   \u2022 B", "   two phases", "   \u2022 first",
                   "   \u2022 second"}));
  // The result's "logs" is taken when the result has one, even when it is not an array.
  out["result"] = {{"logs", "nope"}, {"agentCount", 4}};
  out.erase("agentCount");
  EXPECT_EQ(render_workflow_panel(workflow(out), 2),
            (Lines{"   done \u00b7 2 phases \u00b7 4 agents", "   \u2022 A", "   \u2022 B", "   two phases"}));
  // Entries that all fail to parse leave the summary layout.
  json::Value bad = with_entries({json::Value{{"sequence", -1}, {"entry", phase("P", "done")}},
                                  json::Value{{"sequence", 1.5}, {"entry", phase("P", "done")}},
                                  json::Value{{"entry", phase("P", "done")}}, event(1, phase("   ", "done")),
                                  event(2, {{"type", "Phase"}, {"title", "P"}})},
                                 {{"runId", "r2"}});
  EXPECT_EQ(render_workflow_panel(workflow(bad), 0), (Lines{"   run r2"}));
  // A phase's title in the summary is the run's too: its hidden characters show as escapes.
  EXPECT_EQ(render_workflow_panel(workflow({{"phases", {"A\u200bB"}}}), 0), (Lines{"   1 phases", "   \u2022 A\\u200bB"}));
}

TEST(WorkflowPanel, ReadersOfTheProgressRecord) {
  auto a = parse_progress_entry(event(1, {{"type", "agent"}, {"toolCalls", "7"}, {"tool_calls", 7}, {"durationMs", 0}}));
  ASSERT_TRUE(a);
  const auto& ag = std::get<AgentEntry>(*a);
  EXPECT_EQ(ag.tool_calls, 0u);  // the first key present decides
  EXPECT_EQ(ag.label, "agent");
  EXPECT_EQ(ag.duration_ms, std::optional<std::uint64_t>(0));
  auto p = parse_progress_entry(event(1, {{"type", "phase"}, {"title", " Plan "}}));
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<PhaseEntry>(*p).title, "Plan");
  EXPECT_EQ(std::get<PhaseEntry>(*p).state, "start");
  EXPECT_EQ(normalize_status("Completed"), "Completed");
  EXPECT_EQ(normalize_status("started"), "running");
  EXPECT_EQ(normalize_status("error"), "failed");
  EXPECT_EQ(workflow_status(json::Value{{"status", 42}, {"workflowProgress", {{"status", "running"}}}}), "running");
  EXPECT_EQ(workflow_status(json::Value{{"status", ""}}), "");

  json::Value named = {{"workflowProgress", {{"workflowName", " "}, {"summary", "nightly runs"}}}};
  EXPECT_EQ(workflow_display_name(workflow(named)), "nightly runs");
  EXPECT_EQ(workflow_display_name(workflow(json::Value::object(), S::Completed, {{"title", "t"}})), "t");
  ToolSegment other = workflow(named);
  other.name = "Bash";
  EXPECT_FALSE(workflow_display_name(other));
  EXPECT_EQ(fit_to_width("abcdef", 4), "abc\u2026");
  EXPECT_EQ(fit_to_width("ab", 4), "ab  ");
  EXPECT_EQ(fit_to_width("ab", 0), "\u2026");
}

std::vector<std::pair<std::string, term::Style>> spans(const term::Line& line) {
  std::vector<std::pair<std::string, term::Style>> out;
  for (const auto& s : line.spans) out.emplace_back(s.content, s.style);
  return out;
}

TEST(WorkflowPanel, TableRowsAreColouredByCell) {
  const ThemeStyles st = theme::theme_styles(ThemeName::Dark);
  const term::Style green = st.plain.with_fg(term::Color::Kind::Green), strong = st.plain.bold();
  using Spans = std::vector<std::pair<std::string, term::Style>>;
  EXPECT_EQ(spans(transcript::style_panel_line("   done Plan \u2502 running b \u00b7 1.1s", st)),
            (Spans{{"   ", st.plain}, {"done", green}, {" ", st.plain}, {"Plan", strong}, {" \u2502 ", st.plain},
                   {"running", st.plain}, {" ", st.plain}, {"b", strong}, {" \u00b7 1.1s", st.plain}}));
  for (const char* plain : {"   Phase     \u2502 Agents", "             \u2502   - Read(a.rs)", "   Log: hi"}) {
    auto s = spans(transcript::style_panel_line(plain, st));
    for (const auto& [text, style] : s) EXPECT_TRUE(style == st.plain) << plain << " / " << text;
  }
  auto capital = spans(transcript::style_panel_line("   Done Plan \u2502 x", st));
  EXPECT_TRUE(capital[1].second == st.plain);
}

TEST(WorkflowPanel, ARunningPanelFoldsItsMiddle) {
  Lines panel;
  for (int i = 0; i < 15; ++i) panel.push_back("line " + std::to_string(i));
  Lines want = {"line 0", "   \u2026 7 rows hidden"};
  for (int i = 8; i < 15; ++i) want.push_back("line " + std::to_string(i));
  EXPECT_EQ(transcript::fold_live_panel(panel, "Workflow", 10, 40), want);
  // One hidden row: no plural.
  EXPECT_EQ(transcript::fold_live_panel({"a", "b", "c"}, "Workflow", 2, 40), (Lines{"a", "   \u2026 1 row hidden", "c"}));
  // Two lines are kept whatever the budget; a budget under the header keeps the first and the last.
  EXPECT_EQ(transcript::fold_live_panel({"a", "b"}, "Workflow", 1, 40), (Lines{"a", "b"}));
  EXPECT_EQ(transcript::fold_live_panel({"a", "b", "c", "d"}, "Workflow", 1, 40),
            (Lines{"a", "   \u2026 2 rows hidden", "d"}));
  EXPECT_EQ(transcript::fold_live_panel({"a", "b"}, "Workflow", 10, 40), (Lines{"a", "b"}));
}

TEST(WorkflowPanel, TheCallDrawnWithItsHeaderAndPanel) {
  const ThemeStyles st = theme::theme_styles(ThemeName::Dark);
  auto draw = [&](const ToolSegment& call, TranscriptRenderOptions options = {}, std::uint16_t height = 30) {
    term::Buffer buf(term::Rect{0, 0, 60, height});
    std::uint16_t r = transcript::render_tool_call(call, buf.area(), buf, st, 0, options);
    return rows_of(buf, r);
  };
  // A deferred RunWorkflow call is named by its arguments, never "InvokeDeferredTool".
  ToolSegment deferred = tool("d", "InvokeDeferredTool", S::InProgress,
                              {{"tool_name", "RunWorkflow"}, {"arguments", {{"name", "deploy"}}}});
  EXPECT_EQ(draw(deferred), (Lines{"\u25cf Workflow: deploy"}));

  ToolSegment stopped = with_content_text(workflow(json::Value::object(), S::Failed), " Interrupted by user ");
  EXPECT_EQ(draw(stopped), (Lines{"\u25cf Workflow", "\u23bf User intercepted workflow"}));
  // Any other failure is no interruption. Without a panel its error text is the reason, drawn in
  // the error style; a run's own failure is told by its panel alone.
  ToolSegment lower = with_content_text(workflow(json::Value::object(), S::Failed), "interrupted by user");
  EXPECT_EQ(draw(lower), (Lines{"\u25cf Workflow", "\u23bf interrupted by user"}));
  ToolSegment refused = with_content_text(
      tool("r", "InvokeDeferredTool", S::Failed, {{"tool_name", "Workflow"}, {"arguments", {{"status", "done"}}}}),
      "invalid input for tool `Workflow`: Unsupported query\nonly one query is supported");
  EXPECT_EQ(draw(refused), (Lines{"\u25cf Workflow", "\u23bf invalid input for tool `Workflow`: Unsupported query",
                                  "  only one query is supported"}));
  {
    term::Buffer buf(term::Rect{0, 0, 60, 4});
    transcript::render_tool_call(refused, buf.area(), buf, st, 0, {});
    // The reason is drawn as an error, gutter glyph and text alike.
    ASSERT_TRUE(st.error_bold.fg.has_value());
    EXPECT_EQ(buf.cell(0, 1)->fg, *st.error_bold.fg);
    EXPECT_EQ(buf.cell(2, 1)->fg, *st.error_bold.fg);
    EXPECT_NE(buf.cell(2, 1)->modifier & term::Modifier::Bold, 0);
  }
  ToolSegment threw = with_content_text(workflow(json::Value{{"error", "review found 2 problems"}}, S::Failed),
                                        "Workflow failed: Error: review found 2 problems\n");
  EXPECT_EQ(draw(threw), (Lines{"\u25cf Workflow", "\u23bf    error: review found 2 problems"}));
  // A finished call whose run failed is drawn as finished: the panel says "failed".
  ToolSegment ended = workflow(json::Value{{"status", "failed"}, {"error", "boom"}}, S::Completed);
  EXPECT_EQ(draw(ended), (Lines{"\u25cf Workflow", "\u23bf    failed", "     error: boom"}));
  ToolSegment done = with_content_text(workflow(json::Value::object(), S::Completed), "Interrupted by user");
  EXPECT_EQ(draw(done), (Lines{"\u25cf Workflow"}));

  std::vector<json::Value> many;
  for (std::uint64_t i = 1; i <= 14; ++i) many.push_back(event(i, log_line("l" + std::to_string(i))));
  ToolSegment running = workflow(with_entries(many, {{"status", "running"}}), S::InProgress);
  running.raw_output->at("workflowProgress")["workflowName"] = "nightly";
  TranscriptRenderOptions live;
  live.live_panel_max_rows = 10;
  Lines folded = draw(running, live);
  ASSERT_EQ(folded.size(), 10u);
  EXPECT_EQ(folded[0], "\u25cf Workflow: nightly");
  EXPECT_EQ(folded[1], "\u23bf    running \u00b7 0 phases \u00b7 0 agents");
  EXPECT_EQ(folded[2], "     \u2026 7 rows hidden");
  EXPECT_EQ(folded[9], "     Log: l14");
  // The screen frame gives no budget: the whole panel shows.
  EXPECT_EQ(draw(running).size(), 16u);
}

}  // namespace
}  // namespace tavik::tui
