// The workflow details view drawn into a buffer: its header rows, the fold of the progress entries
// into logs and phases, the phase table's cells and figures, the row limit and the colours.
#include "tui/render/workflow_details_view.hpp"

#include <gtest/gtest.h>

#include "platform/text/text.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::render::details {
namespace {

using workflow_progress::AgentEntry;
using workflow_progress::LogEntry;
using workflow_progress::PhaseEntry;
using workflow_progress::WorkflowProgressEntry;
using Lines = std::vector<std::string>;

constexpr std::uint16_t kWidth = 90;

const ThemePalette& dark() { return theme::palette(ThemeName::Dark); }
term::Color role(screen::Role r) { return screen::Palette::for_theme(0).color(r); }
term::Style text_style() { return term::fg(role(screen::Role::Text)); }
term::Style inactive_style() { return term::fg(role(screen::Role::Inactive)); }

AgentEntry agent(std::string label, std::string state, std::uint64_t index = 0) {
  AgentEntry a;
  a.label = std::move(label);
  a.state = std::move(state);
  a.index = index;
  return a;
}

WorkflowTaskDetails run(std::vector<WorkflowProgressEntry> entries = {}) {
  WorkflowTaskDetails d;
  d.name = "nightly";
  d.run_id = "r7";
  d.agent_count = 1;
  d.entries = std::move(entries);
  return d;
}

struct Drawn {
  term::Buffer buf;
  std::uint16_t row = 0;
  Lines lines;  // each drawn row, trailing blanks dropped
};

// The view drawn from row 1 of a 90-column pane, with `rows` rows before its bottom.
Drawn draw(const WorkflowTaskDetails& flow, std::uint16_t rows = 40) {
  Drawn d{term::Buffer(term::Rect{0, 0, kWidth, 60}), 0, {}};
  const term::Rect inner{2, 1, std::uint16_t(kWidth - 4), 50};
  d.row = inner.y;
  render_details_view(d.buf, inner, d.row, std::uint16_t(inner.y + rows), flow, text_style(), inactive_style(), dark());
  for (std::uint16_t y = inner.y; y < d.row; ++y) {
    std::string t = d.buf.row_text(y).substr(2);
    t.erase(t.find_last_not_of(' ') + 1);
    d.lines.push_back(std::move(t));
  }
  return d;
}

std::string dashes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\u2500";
  return out;
}

// The column of the first cell on row `y` that starts `needle`.
std::uint16_t column_of(const term::Buffer& buf, std::uint16_t y, std::string_view needle) {
  const std::string row = buf.row_text(y);
  const std::size_t at = row.find(needle);
  EXPECT_NE(at, std::string::npos) << row;
  return std::uint16_t(text::display_width(std::string_view(row).substr(0, at)));
}

TEST(WorkflowDetailsView, HeaderRowsShowWhatTheRunHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> summary, output, script;
    std::uint64_t agents, tokens, tools;
    Lines want;
  };
  const Case cases[] = {
      {"nothing but the run: no logs, no phases", std::nullopt, std::nullopt, std::nullopt, 1, 0, 0,
       {" Workflow: nightly \u00b7 run r7", " Stats: 1 agents"}},
      {"figures only when above zero, plain decimals", std::nullopt, std::nullopt, std::nullopt, 12, 123456, 7,
       {" Workflow: nightly \u00b7 run r7", " Stats: 12 agents \u00b7 123456 tokens \u00b7 7 tool calls"}},
      {"a blank summary draws no row, leading spaces are kept", "  \t ", "   /runs/r7", "s.js", 0, 0, 3,
       {" Workflow: nightly \u00b7 run r7", " Stats: 0 agents \u00b7 3 tool calls", " Output:    /runs/r7",
        " Script: s.js"}},
      {"summary, output and script in that order", "Fix the flaky tests", "/o", "/s", 2, 5, 0,
       {" Workflow: nightly \u00b7 run r7", " Stats: 2 agents \u00b7 5 tokens", " Summary: Fix the flaky tests",
        " Output: /o", " Script: /s"}},
  };
  for (const Case& c : cases) {
    WorkflowTaskDetails flow = run();
    flow.summary = c.summary;
    flow.output = c.output;
    flow.script = c.script;
    flow.agent_count = c.agents;
    flow.total_tokens = c.tokens;
    flow.tool_calls = c.tools;
    const Drawn d = draw(flow);
    EXPECT_EQ(d.lines, c.want) << c.name;
    EXPECT_EQ(d.row, 1 + c.want.size()) << c.name;
  }
  // Labels are inactive, values in the text style.
  const Drawn d = draw(run());
  EXPECT_EQ(d.buf.at(3, 1).fg, role(screen::Role::Inactive));   // "Workflow:"
  EXPECT_EQ(d.buf.at(13, 1).fg, role(screen::Role::Text));      // "nightly"
  EXPECT_EQ(d.buf.at(23, 1).fg, role(screen::Role::Inactive));  // "run"
  EXPECT_EQ(d.buf.at(10, 2).fg, role(screen::Role::Text));      // "1 agents"
}

TEST(WorkflowDetailsView, EntriesFoldIntoLogsAndPhasesInArrivalOrder) {
  AgentEntry again = agent("scan", "completed", 3);
  again.label = "scan (retry)";  // the same index: it replaces the first in place
  AgentEntry relabelled = agent("lint", "failed");  // index 0: found by its label
  AgentEntry by_index_first = agent("build", "done", 5);
  by_index_first.label = "lint";  // index 5 matches "build", though "lint" names another
  const Drawn d = draw(run({agent("scan", "start", 3), agent("lint", "running"), LogEntry{"first"},
                            agent("build", "running", 5), again, relabelled, by_index_first,
                            PhaseEntry{"Verify", "start"}, LogEntry{"second"}, PhaseEntry{"Empty", "queued"},
                            PhaseEntry{"Verify", "done"}}));
  const Lines want = {
      " Workflow: nightly \u00b7 run r7",
      " Stats: 1 agents",
      " Logs:",
      "   \u2022 first",
      "   \u2022 second",
      " Phases:",
      "   Phase" + std::string(11, ' ') + " \u2502 Agents",
      "   " + dashes(16) + "\u2500\u253c\u2500" + dashes(19),
      // Agents before any phase gather under "Workflow", which shows as running.
      "   running Workflow \u2502 done   scan (retry)",
      std::string(19, ' ') + " \u2502 failed lint",
      std::string(19, ' ') + " \u2502 done   lint",
      // A phase entry seen again changes its state, not its place; a phase with no agents gets "—".
      "   done    Verify   \u2502 \u2014",
      "   queued  Empty    \u2502 \u2014",
  };
  EXPECT_EQ(d.lines, want);
}

// Two calls the run numbered apart are two items even under one label: the failed first try of a
// retried call keeps its row.
TEST(WorkflowDetailsView, CallsNumberedApartAreTwoItemsUnderOneLabel) {
  AgentEntry failed = agent("fix", "error", 1);
  failed.error = "timed out";
  const Drawn d = draw(run({agent("fix", "start", 1), failed, agent("fix", "start", 2), agent("fix", "completed", 2)}));
  const Lines want = {"   running Workflow \u2502 failed fix \u00b7 error: timed out",
                      std::string(19, ' ') + " \u2502 done   fix"};
  ASSERT_GE(d.lines.size(), want.size());
  EXPECT_EQ(Lines(d.lines.end() - 2, d.lines.end()), want);
}

TEST(WorkflowDetailsView, AgentItemsCarryTheirFigures) {
  struct Case {
    std::optional<std::uint64_t> duration_ms;
    std::uint64_t tools, tokens;
    std::optional<std::string> error;
    std::string want;  // the item after the state word
  };
  const Case cases[] = {
      {999, 0, 0, std::nullopt, "a \u00b7 999ms"},
      {1000, 0, 0, std::nullopt, "a \u00b7 1s"},
      {1099, 0, 0, std::nullopt, "a \u00b7 1s"},
      {1100, 0, 0, std::nullopt, "a \u00b7 1.1s"},
      {1450, 0, 0, std::nullopt, "a \u00b7 1.4s"},
      {9999, 0, 0, std::nullopt, "a \u00b7 9.9s"},
      {10000, 0, 0, std::nullopt, "a \u00b7 10s"},
      {12500, 0, 0, std::nullopt, "a \u00b7 12s"},
      {0, 1, 0, std::nullopt, "a \u00b7 1 tool"},
      {std::nullopt, 2, 1234, std::nullopt, "a \u00b7 2 tools \u00b7 1234 tokens"},
      {std::nullopt, 0, 0, "  boom \n", "a \u00b7 error: boom"},
      {std::nullopt, 0, 0, "   ", "a"},
  };
  for (const Case& c : cases) {
    AgentEntry a = agent("a", "done");
    a.duration_ms = c.duration_ms;
    a.tool_calls = c.tools;
    a.tokens = c.tokens;
    a.error = c.error;
    const Drawn d = draw(run({PhaseEntry{"P", "done"}, a}));
    ASSERT_EQ(d.lines.size(), 6u) << c.want;
    EXPECT_EQ(d.lines[5], "   done P \u2502 done " + c.want) << c.want;
  }
}

TEST(WorkflowDetailsView, AWidePhaseCellIsCutAndTheBarStaysAligned) {
  const std::string wide(30, 'P');
  const Drawn d = draw(run({PhaseEntry{wide, "done"}, agent("a", "done"), agent("b", "running"),
                            PhaseEntry{"\u8a08\u753b", "done"}, agent("c", "done")}));
  ASSERT_EQ(d.lines.size(), 8u);
  EXPECT_EQ(d.lines[3], "   Phase" + std::string(23, ' ') + " \u2502 Agents");
  EXPECT_EQ(d.lines[5], "   done " + std::string(20, 'P') + "... \u2502 done    a");
  EXPECT_EQ(d.lines[6], "   " + std::string(28, ' ') + " \u2502 running b");
  // A wide-glyph name is padded by display cells, so its bar lines up with the others.
  const std::uint16_t bar = column_of(d.buf, 4, "\u2502");  // the heading's
  EXPECT_EQ(column_of(d.buf, 5, "\u253c"), bar);
  for (std::uint16_t y : {6, 7, 8}) EXPECT_EQ(column_of(d.buf, y, "\u2502"), bar) << y;
}

// Every text the run gives the view (name, id, summary, paths, logs, phases, agents and their
// errors) shows its hidden and reordering characters as escapes, as the transcript's workflow
// panel does; the phase column is as wide as the escapes make it, so the bar still lines up.
TEST(WorkflowDetailsView, HiddenAndReorderingCharactersShowAsEscapes) {
  AgentEntry scan = agent("sc\u202ean", "done", 1);
  scan.error = "b\u2066ad";
  WorkflowTaskDetails flow = run({LogEntry{"l\u200dog"}, PhaseEntry{"Pl\u200ban", "done"}, scan, agent("b", "running", 2)});
  flow.name = "night\u200bly";
  flow.run_id = "r\u202e7";
  flow.summary = "Fi\u2067x";
  flow.output = "/o\u200e";
  flow.script = "s\u2068.js";
  const Drawn d = draw(flow);
  const Lines want = {
      " Workflow: night\\u200bly \u00b7 run r\\u202e7",
      " Stats: 1 agents",
      " Summary: Fi\\u2067x",
      " Output: /o\\u200e",
      " Script: s\\u2068.js",
      " Logs:",
      "   \u2022 l\\u200dog",
      " Phases:",
      "   Phase" + std::string(10, ' ') + " \u2502 Agents",
      "   " + dashes(15) + "\u2500\u253c\u2500" + dashes(37),
      "   done Pl\\u200ban \u2502 done    sc\\u202ean \u00b7 error: b\\u2066ad",
      std::string(18, ' ') + " \u2502 running b",
  };
  EXPECT_EQ(d.lines, want);
  const std::uint16_t bar = column_of(d.buf, 9, "\u2502");
  for (std::uint16_t y : {11, 12}) EXPECT_EQ(column_of(d.buf, y, "\u2502"), bar) << y;
}

TEST(WorkflowDetailsView, RowsStopAtTheBottom) {
  const WorkflowTaskDetails flow = run({LogEntry{"one"}, agent("a", "done")});
  struct Case {
    std::uint16_t rows;
    std::size_t drawn;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{4, 4}, Case{8, 8}, Case{20, 8}}) {
    const Drawn d = draw(flow, c.rows);
    EXPECT_EQ(d.row, 1 + c.drawn) << c.rows;
    EXPECT_EQ(d.buf.row_text(std::uint16_t(1 + c.drawn)).find_first_not_of(' '), std::string::npos) << c.rows;
  }
  EXPECT_EQ(draw(flow, 1).lines, (Lines{" Workflow: nightly \u00b7 run r7"}));

  // The line pusher draws into the inner rectangle's columns only.
  term::Buffer buf(term::Rect{0, 0, 10, 3});
  std::uint16_t row = 1;
  push_line(buf, term::Rect{2, 0, 4, 3}, row, 3, term::Line::raw("abcdefgh"));
  EXPECT_EQ(buf.row_text(1), "  abcd    ");
  EXPECT_EQ(row, 2);
  push_line(buf, term::Rect{2, 0, 4, 3}, row, 2, term::Line::raw("dropped"));
  EXPECT_EQ(row, 2);
}

TEST(WorkflowDetailsView, HeadersAreBoldAndFinishedStatesGreen) {
  AgentEntry timed = agent("scan", "completed");
  timed.duration_ms = 1100;
  const Drawn d =
      draw(run({LogEntry{"l"}, PhaseEntry{"Plan", "done"}, timed, agent("Done", "Done"), agent("x", "running")}));
  const auto bold = [&](std::uint16_t x, std::uint16_t y) { return (d.buf.at(x, y).modifier & term::Modifier::Bold) != 0; };
  const term::Color text = role(screen::Role::Text), success = role(screen::Role::Success);
  ASSERT_EQ(d.lines[2], " Logs:");
  ASSERT_EQ(d.lines[4], " Phases:");
  for (std::uint16_t y : {3, 5}) {
    EXPECT_TRUE(bold(3, y)) << y;
    EXPECT_EQ(d.buf.at(3, y).fg, text) << y;
  }
  EXPECT_FALSE(bold(5, 4));  // the log line is plain text
  // "   done Plan │ done    scan · 1.1s", from column 2.
  ASSERT_EQ(d.lines[7], "   done Plan \u2502 done    scan \u00b7 1.1s");
  const std::uint16_t y = 8;
  EXPECT_EQ(d.buf.at(5, y).fg, success);  // the phase's "done"
  EXPECT_FALSE(bold(5, y));
  EXPECT_TRUE(bold(10, y));  // "Plan"
  EXPECT_EQ(d.buf.at(10, y).fg, text);
  EXPECT_FALSE(bold(15, y));  // the bar
  EXPECT_EQ(d.buf.at(17, y).fg, success);  // the agent's "done"
  EXPECT_TRUE(bold(25, y));                // "scan"
  EXPECT_FALSE(bold(32, y));               // "1.1s"
  EXPECT_EQ(d.buf.at(32, y).fg, text);
  // "Done" with a capital is not a finished state, and "running" is never green.
  ASSERT_EQ(d.lines[8], std::string(12, ' ') + " \u2502 Done    Done");
  EXPECT_EQ(d.buf.at(17, 9).fg, text);
  ASSERT_EQ(d.lines[9], std::string(12, ' ') + " \u2502 running x");
  EXPECT_EQ(d.buf.at(17, 10).fg, text);
  EXPECT_TRUE(bold(25, 10));
}

TEST(WorkflowDetailsView, StateWords) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"done", "done"},     {"completed", "done"},  {"error", "failed"},   {"failed", "failed"},
      {"start", "running"}, {"started", "running"}, {"running", "running"}, {"Completed", "Completed"},
      {"queued", "queued"}, {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalize_state(in), want) << in;
}

TEST(WorkflowDetailsView, ATaskGivesItsWorkflowPayload) {
  coordinator::TaskSnapshot task;
  task.kind = coordinator::TaskKind::LocalWorkflow;
  coordinator::WorkflowTaskDetail flow;
  flow.run_id = "r1";
  flow.name = "nightly";
  flow.label = "Fix the flaky tests";
  flow.output_path = "/o";
  flow.script_path = "/s";
  flow.agent_count = 2;
  flow.total_tokens = 30;
  flow.tool_call_count = 4;
  flow.progress = {{1, json::Value{{"type", "phase"}, {"title", "Plan"}, {"state", "start"}}},
                   {2, json::Value{{"type", "bogus"}}}, {3, json::Value{{"type", "log"}, {"message", "hi"}}}};
  task.detail = flow;
  const auto d = workflow_task_details(task);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->run_id, "r1");
  EXPECT_EQ(d->name, "nightly");
  EXPECT_EQ(d->summary, "Fix the flaky tests");
  EXPECT_EQ(d->output, "/o");
  EXPECT_EQ(d->script, "/s");
  EXPECT_EQ(d->agent_count, 2u);
  EXPECT_EQ(d->total_tokens, 30u);
  EXPECT_EQ(d->tool_calls, 4u);
  ASSERT_EQ(d->entries.size(), 2u);  // the unreadable entry is left out
  EXPECT_TRUE(std::holds_alternative<PhaseEntry>(d->entries[0]));
  EXPECT_TRUE(std::holds_alternative<LogEntry>(d->entries[1]));

  coordinator::TaskSnapshot agent_task;
  agent_task.kind = coordinator::TaskKind::LocalAgent;
  EXPECT_FALSE(workflow_task_details(agent_task));
}

}  // namespace
}  // namespace tavik::tui::render::details
