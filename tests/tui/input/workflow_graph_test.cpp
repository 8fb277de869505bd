// The graph of a workflow under review: built from the review object (nodes, edges, defaults and
// refusals), ordered for the modal, drawn with its table, detail box and marks, and opened from a
// permission question of the Workflow tool.
#include "tui/input/workflow_graph.hpp"

#include <gtest/gtest.h>

#include "tui/input/permission_answer.hpp"
#include "tui/input/workflow_graph_view.hpp"

namespace tavik::tui::input {
namespace {

using namespace workflow_graph;

// Ids encode a node's sort, index and line, so comparing them in order checks which nodes were
// made and where they stand.
std::vector<std::string> node_ids(const WorkflowReviewGraph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(n.id);
  return out;
}

TEST(WorkflowGraph, TheWorkedExample) {
  // The second call is a marker that names a declared phase. It gets no node of its own but makes
  // Build the current phase for the calls after it.
  auto g = build_review_graph(json::Value::parse(R"j({
    "name": "demo",
    "phases": [{"title": "Plan"}, {"title": "Build", "model": "fast"}],
    "calls": [{"kind": "agent", "line": 4, "summary": "outline plan", "phase": "plan"},
              {"kind": "phase", "line": 9, "summary": "phase Build"},
              {"kind": "parallel", "line": 10, "summary": "run checks"}]})j"));
  ASSERT_TRUE(g);
  // The marker still uses up index 1, which is why the parallel call is call:2.
  EXPECT_EQ(node_ids(*g), (std::vector<std::string>{"overview", "phase:0", "phase:1", "call:0:line:4:agent",
                                                "call:2:line:10:parallel"}));
  EXPECT_EQ(g->nodes[0].label, "Workflow: demo");
  // The total of 3 includes the marker, so it can be higher than the number of call nodes.
  EXPECT_EQ(g->nodes[0].detail, std::optional<std::string>("Requirements: (missing; ask the model to clarify the workflow goal)\n"
                                                           "Args: (none)\nStatic calls: 1 agent call(s), 3 total call(s)"));
  EXPECT_EQ(g->nodes[1].label, "Phase 1: Plan");
  EXPECT_EQ(g->nodes[1].detail, std::nullopt);
  EXPECT_EQ(g->nodes[2].detail, std::optional<std::string>("Model: fast"));
  EXPECT_EQ(g->nodes[3].label, "Agent 1: outline plan");
  // The detail repeats the phase as the call wrote it, "plan", although it was matched to the
  // phase titled "Plan".
  EXPECT_EQ(g->nodes[3].detail, std::optional<std::string>("line 4: outline plan\nPhase: plan"));
  EXPECT_EQ(g->nodes[4].label, "Parallel barrier: run checks");
  EXPECT_EQ(g->nodes[4].detail,
            std::optional<std::string>("line 10: run checks\nParallel is a barrier: downstream steps wait for all "
                                       "branches and failed branches resolve to null."));
  // Phases form a chain, so only the first hangs from the overview. The parallel call names no
  // phase and lands under phase:1 because of the marker before it.
  EXPECT_EQ(g->edges, (std::vector<WorkflowGraphEdge>{{"overview", "phase:0", 0},
                                                      {"phase:0", "phase:1", 0},
                                                      {"phase:0", "call:0:line:4:agent", 1},
                                                      {"phase:1", "call:2:line:10:parallel", 3}}));
}

TEST(WorkflowGraph, DefaultsRefusalsAndCounts) {
  // Anything but an object is refused, and so is an object whose kind is a different string. A
  // kind that is not a string, like the 7 below, does not count against it.
  for (const char* refused : {"[]", "\"x\"", "null", R"({"kind": "workflowPreview"})"})
    EXPECT_FALSE(build_review_graph(json::Value::parse(refused))) << refused;
  auto empty = build_review_graph(json::Value::parse(R"({"kind": 7})"));
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->nodes.size(), 1u);
  EXPECT_TRUE(empty->edges.empty());
  EXPECT_EQ(empty->nodes[0].label, "Workflow: workflow");
  EXPECT_EQ(empty->review_text, std::nullopt);

  // Neither a negative nor a fractional count is usable, so both are replaced by counting the
  // calls. Of the seven calls listed, the one without a kind and the one with a blank kind are
  // dropped, which leaves five.
  auto counted = build_review_graph(json::Value::parse(R"({"name": "  ", "agentCallCount": -1, "totalCallCount": 2.5,
    "calls": [{"kind": "log", "line": 3, "summary": "hello"}, {"summary": "no kind"}, {"kind": "  "},
              {"kind": "agent", "line": 5, "summary": "a"}, {"kind": "agent", "line": -4, "summary": "b"},
              {"kind": "review", "line": 7, "summary": "check"}, {"kind": "\u00dftep", "line": "12"}]})"));
  ASSERT_TRUE(counted);
  // Dropped calls use up no index, so the ids run from 0 to 4 without a gap. A line that is
  // negative or a string becomes 0.
  EXPECT_EQ(node_ids(*counted), (std::vector<std::string>{"overview", "call:0:line:3:log", "call:1:line:5:agent",
                                                      "call:2:line:0:agent", "call:3:line:7:review",
                                                      "call:4:line:0:\u00dftep"}));
  // The number in the label is the call's index plus one and not a count of agents: this is the
  // first agent, but the log before it holds index 0.
  EXPECT_EQ(counted->nodes[2].label, "Agent 2: a");
  EXPECT_EQ(counted->nodes[3].label, "Agent 3: b");
  EXPECT_EQ(counted->nodes[4].label, "Review line 7: check");
  // The kind's first letter is put in upper case by Unicode rules, where one letter can become
  // two.
  EXPECT_EQ(counted->nodes[5].label, "SStep line 0: (no summary)");
  EXPECT_NE(counted->nodes[0].detail->find("Static calls: 2 agent call(s), 5 total call(s)"), std::string::npos);
  // Without phases every call hangs from the overview.
  for (std::size_t i = 0; i < counted->edges.size(); ++i) EXPECT_EQ(counted->edges[i].from, "overview");
  // A usable count wins over the calls: 10 agents are reported with only one listed, while the
  // missing total is still counted as 2.
  auto given = build_review_graph(json::Value::parse(R"({"agentCallCount": 10, "calls": [{"kind": "agent"}, {"kind": "log"}]})"));
  EXPECT_NE(given->nodes[0].detail->find("10 agent call(s), 2 total call(s)"), std::string::npos);
}

TEST(WorkflowGraph, CallsFindTheirPhase) {
  // The calls build on each other through the current phase, so their order matters. "setup" is
  // not a declared phase, so that marker becomes a node and the log after it hangs from it. The
  // later marker for Deploy matches a declared phase and moves the calls after it there.
  auto g = build_review_graph(json::Value::parse(R"j({
    "phases": [{"title": "build"}, {"title": "Deploy"}],
    "calls": [{"kind": "agent", "summary": "x", "phase": "BUILD "},
              {"kind": "agent", "summary": "y phase=Build", "phase": "nowhere"},
              {"kind": "agent", "summary": "run tests (phase='Deploy', retries=2)"},
              {"kind": "phase", "summary": "setup"},
              {"kind": "log", "summary": "after the marker"},
              {"kind": "phase", "summary": "phase `Deploy`"},
              {"kind": "log", "summary": "deploying"},
              {"kind": "agent", "summary": "typed", "hasSchema": false, "line": 2},
              {"kind": "agent", "summary": "schema: {n}", "line": 3}],
    "warnings": ["", "  ", 5, " disk low "], "errors": ["bad"]})j"));
  ASSERT_TRUE(g);
  // Gives the source of the first edge that leads to a node, or "(none)" when no edge does.
  auto from = [&](std::string_view to) {
    for (const auto& e : g->edges)
      if (e.to == to) return e.from;
    return std::string("(none)");
  };
  // Titles match without regard to case or outer blanks, so "BUILD " finds "build".
  EXPECT_EQ(from("call:0:line:0:agent"), "phase:0");
  EXPECT_EQ(from("call:1:line:0:agent"), "phase:0");  // a named phase that matches nothing: the current one
  // This call has no phase field; the name comes from phase='Deploy' within its summary.
  EXPECT_EQ(from("call:2:line:0:agent"), "phase:1");
  EXPECT_EQ(from("phase-call:3:line:0"), "call:2:line:0:agent");
  EXPECT_EQ(from("call:4:line:0:log"), "phase-call:3:line:0");
  EXPECT_EQ(from("call:6:line:0:log"), "phase:1");  // after a marker of a declared phase
  EXPECT_EQ(from("schema:8:line:3"), "call:8:line:3:agent");
  // An explicit hasSchema of false means no schema node, so no edge leads to one.
  EXPECT_EQ(from("schema:7:line:2"), "(none)");
  EXPECT_EQ(from("warning:0"), "overview");
  const auto& nodes = g->nodes;
  auto find = [&](std::string_view id) { return *std::find_if(nodes.begin(), nodes.end(), [&](auto& n) { return n.id == id; }); };
  EXPECT_EQ(find("phase-call:3:line:0").label, "Phase: setup");
  // Blank entries and the number are skipped before numbering, so the fourth entry becomes
  // warning:0, with its blanks trimmed.
  EXPECT_EQ(find("warning:0").detail, std::optional<std::string>("disk low"));
  EXPECT_FALSE(find("warning:0").editable);
  EXPECT_EQ(find("error:0").status, 3);
  // Backticks come off before quotes, each once. Here that bares the x; in the next check the
  // backticks are inside the quotes and so remain. A name with nothing left inside its quotes
  // counts as no name.
  EXPECT_EQ(clean_phase_name("`'x'`"), std::optional<std::string>("x"));
  EXPECT_EQ(clean_phase_name("'`x`'"), std::optional<std::string>("`x`"));
  EXPECT_EQ(clean_phase_name(" \"\" "), std::nullopt);
}

TEST(WorkflowGraph, VisualOrder) {
  auto n = [](std::string id, std::uint8_t kind) { return WorkflowGraphNode{std::move(id), "", std::nullopt, true, false, 0, kind}; };
  // W, C1 (in P2), P2, E, C3 (no parent), S (in C1): W, P2, C1, S, C3, E.
  std::vector<WorkflowGraphNode> nodes = {n("W", 0), n("C1", 2), n("P2", 1), n("E", 5), n("C3", 2), n("S", 6)};
  // The edge from E does not put C3 beneath it: C3 is placed before E, and E goes to the end.
  std::vector<WorkflowGraphEdge> edges = {{"P2", "C1", 1}, {"C1", "S", 4}, {"E", "C3", 1}, {"W", "E", 1}};
  // The result holds indexes into nodes. P2 at index 2 pulls C1 and then S, at 1 and 5, ahead of
  // C3 at 4.
  EXPECT_EQ(visual_order(nodes, edges), (std::vector<std::size_t>{0, 2, 1, 5, 4, 3}));
}

// Joins each line's spans and drops their styles, so the checks see wording and columns but not
// colours.
std::vector<std::string> texts(const std::vector<term::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    std::string t;
    for (const auto& s : l.spans) t += s.content;
    out.push_back(std::move(t));
  }
  return out;
}

permissions::ClientPermissionRequest workflow_request() {
  permissions::ClientPermissionRequest r;
  r.tool_name = "Workflow";
  r.tool_call_id = "t1";
  r.message = "Run workflow?";
  // The raw string holds a JSON escape, which parsing turns into a real ESC character within the
  // description.
  r.metadata = json::Value::parse(R"({"kind": "workflowReview", "name": "demo", "description": "count\u001b[31m",
    "phases": [{"title": "Count", "detail": "one agent per thing"}],
    "calls": [{"kind": "agent", "line": 2, "summary": "Count apples", "phase": "Count"},
              {"kind": "agent", "line": 3, "summary": "Count pears", "phase": "Count"}],
    "warnings": ["slow"]})");
  // The tests refer to these by position: allowing is option 0, rejecting is option 1.
  r.options = {permissions::permission_option_for_id("allow_once"), permissions::permission_option_for_id("reject_once")};
  return r;
}

TEST(WorkflowGraph, TheModalOpensOnTheGraphAndDrawsIt) {
  PermissionModal m = modal_for(workflow_request());
  ASSERT_EQ(m.kind, ModalKind::WorkflowReview);
  // The overview, one phase, two calls and the warning.
  ASSERT_EQ(m.nodes.size(), 5u);
  EXPECT_EQ(m.nodes[0].detail->find('\x1b'), std::string::npos);  // the model's text is escaped
  EXPECT_EQ(m.details_at_open.size(), 5u);
  EXPECT_FALSE(m.options[0].asks_for_revision);
  // Only rejecting can carry a request for changes back, so allowing must not ask for one.
  EXPECT_TRUE(m.options[1].asks_for_revision);

  auto lines = texts(workflow_graph_lines(m, 100, screen::Palette::for_theme(0)));
  const std::string phase = "  [pending] Phase 1: Count";
  // The first column's width in bytes, which equals its width on screen because the text is plain
  // ASCII.
  const std::size_t w1 = phase.size();
  // The checks below index into lines, so a drawing that is too short must stop the test here.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], " Workflow graph");
  EXPECT_EQ(lines[1], " \u203a [pending] Workflow: demo");
  // Seven bytes are one blank and two box characters of three bytes each in UTF-8.
  EXPECT_EQ(lines[2].substr(0, 7), " \u250c\u2500");  // the focused overview's detail box
  // A phase shares its row with its first call. Further calls get rows whose first column is blank
  // but just as wide, which keeps the divider aligned.
  EXPECT_NE(std::find(lines.begin(), lines.end(), " " + phase + " \u2502   [pending] Agent 1: Count apples"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), " " + std::string(w1, ' ') + " \u2502   [pending] Agent 2: Count pears"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "   [warning] Warning: slow (read-only)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Run this workflow?"), lines.end());
  EXPECT_EQ(lines.back(), " Workflow graph: \u2191/\u2193 focus node \u00b7 Enter edit/send \u00b7 Tab action/note \u00b7 Esc cancel");

  // Editing: the header says so, the box shows the buffer, the keys line replaces the options.
  m.editing_node = true;
  m.edit_buffer = "new text";
  lines = texts(workflow_graph_lines(m, 100, screen::Palette::for_theme(0)));
  EXPECT_EQ(lines[0], " Workflow graph \u2014 editing selected node detail");
  EXPECT_EQ(lines[3].find("\u2502 new text"), 1u);
  EXPECT_EQ(lines.back(), " Edit detail: Enter saves \u00b7 Shift+Enter adds line \u00b7 Esc cancels");
  // A pending edit is announced; with the actions focused there is no box and no highlight.
  m.editing_node = false;
  m.nodes[1].modified = true;
  // There is one focus mark for the whole modal: it leaves the overview's row and appears at the
  // first option.
  m.focus = WorkflowFocus::Actions;
  lines = texts(workflow_graph_lines(m, 100, screen::Palette::for_theme(0)));
  EXPECT_EQ(lines[1], "   [pending] Workflow: demo");
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Pending edits: choose Reject once to request revision feedback."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), " \u203a " + m.options[0].label), lines.end());

  // A question without a review object is still a review, drawn as its text and answered from
  // its option list.
  auto plain = workflow_request();
  plain.metadata.reset();
  PermissionModal text_only = modal_for(plain);
  // The tool's name is enough to pick this kind of modal, as the metadata is gone.
  EXPECT_EQ(text_only.kind, ModalKind::WorkflowReview);
  EXPECT_TRUE(text_only.nodes.empty());
  // With no nodes to focus, Enter answers at once with the first option and does not open an
  // editor.
  EXPECT_EQ(handle_modal_key(text_only, term::KeyEvent::key(term::KeyCode::Enter)).option_id,
            std::optional<std::string>(text_only.options[0].id));
}

}  // namespace
}  // namespace tavik::tui::input
