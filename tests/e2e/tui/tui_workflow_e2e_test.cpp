// Workflows in the interactive interface: the real binary in tmux against one scripted model
// server that serves the conversation and the workflow's workers (told apart by the workflow
// sub-agent system prompt). Before the script runs, the permission modal shows its review as the
// workflow's graph (what it will do, not the script squeezed onto one line); an approved run
// reports its progress rows under the transcript's Workflow row and its result reaches the model;
// a node edited in the graph goes back to the model as a revision request and nothing runs.

#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::testing {
namespace {

constexpr const char* kWorker = "You are a subagent spawned by a workflow orchestration script";

constexpr const char* kScript =
    "export const meta = {\n"
    "  name: 'tmux-flow',\n"
    "  title: 'Count in tmux',\n"
    "  description: 'Counts two things and adds them',\n"
    "  phases: [{ title: 'Count', detail: 'one agent per thing' }],\n"
    "};\n"
    "const schema = { type: 'object', required: ['n'], properties: { n: { type: 'number' } } };\n"
    "const a = await agent('Count apples', { label: 'apples', phase: 'Count', schema });\n"
    "const b = await agent('Count pears', { label: 'pears', phase: 'Count', schema });\n"
    "return a.n + b.n;\n";

class TuiWorkflowE2e : public TmuxTest {};

// `/ulw` and the word "ultrawork" in a prompt send the request behind the orchestration reminder
// under the workflow controller's policy: only the tools it allows are offered, and a call of one
// it denies is refused with its reason. The transcript shows the request
// itself. A prompt without the word is sent as typed, with every tool and no policy.
TEST_F(TuiWorkflowE2e, UltraworkSendsTheRequestAsAWorkflowUnderTheControllersPolicy) {
  TuiWorld world(Script{});
  const std::filesystem::path written = world.work() / "x.txt";
  world.server().push(tool_use_response("toolu_w", "Write", {{"file_path", written.string()}, {"content", "x"}}));
  world.server().push(text_response("Orchestrating the audit."));
  world.server().push(text_response("Orchestrating the sweep."));
  world.server().push(text_response("Plain answer."));
  auto pane = world.start("", 110, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "/ulw audit the parser");
  ASSERT_TRUE(pane->wait_for("Orchestrating the audit.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "please ultrawork the sweep");
  ASSERT_TRUE(pane->wait_for("Orchestrating the sweep.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "what is ultrawork.md for?");
  ASSERT_TRUE(pane->wait_for("Plain answer.")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("audit the parser"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("/ulw audit"), std::string::npos) << "the request is shown, not the command\n" << screen;
  EXPECT_EQ(screen.find("system-reminder"), std::string::npos) << screen;

  ASSERT_EQ(world.server().requests().size(), 4u);
  const std::string command = last_user_text(world.server().request_json(0));
  EXPECT_TRUE(command.starts_with("<system-reminder>\nThe user explicitly requested ultrawork workflow "
                                  "orchestration. Use the Workflow tool to fulfill this request."))
      << command;
  EXPECT_TRUE(command.ends_with("</system-reminder>\n\naudit the parser")) << command;
  for (std::size_t request : {0u, 2u}) {
    const auto offered = offered_tools(world.server().request_json(request));
    for (const char* name : {"Workflow", "RunWorkflow", "Read", "Glob", "Grep"})
      EXPECT_TRUE(offered.contains(name)) << name << " in request " << request;
    for (const char* name : {"Agent", "AskUserQuestion", "ExitPlanMode", "Write", "Bash"})
      EXPECT_FALSE(offered.contains(name)) << name << " in request " << request;
  }
  // The policy refuses the call itself, with its reason; nothing is written.
  EXPECT_EQ(tool_result_text(world.server().request_json(1), "toolu_w"),
            "permission denied for tool `Write`: ultraplan policy denied tool invocation: tool Write is denied by the "
            "active ultraplan policy");
  EXPECT_FALSE(std::filesystem::exists(written));
  // The controller's policy belongs to no planning run: no run state is stored for it.
  const auto projects = world.config_dir() / "projects";
  if (std::filesystem::exists(projects)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(projects))
      EXPECT_NE(e.path().parent_path().filename(), "ultraplan") << e.path();
  }

  const std::string keyword = last_user_text(world.server().request_json(2));
  EXPECT_TRUE(keyword.ends_with("</system-reminder>\n\nplease ultrawork the sweep")) << keyword;

  // A file name is no request for ultrawork.
  const std::string plain = last_user_text(world.server().request_json(3));
  EXPECT_EQ(plain.find("system-reminder"), std::string::npos) << plain;
  EXPECT_TRUE(offered_tools(world.server().request_json(3)).contains("Bash"));
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

TEST_F(TuiWorkflowE2e, TheReviewIsShownBeforeTheRunAndTheRunsProgressAfter) {
  Script script;
  script.responses = {tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}),
                      tool_use_response("t_flow", "InvokeDeferredTool",
                                        {{"tool_name", "Workflow"}, {"arguments", {{"script", kScript}}}}),
                      text_response("The workflow counted five.")};
  ScriptRoute worker;
  worker.system_contains = kWorker;
  worker.responses = {text_response("{\"n\": 2}"), text_response("Pears: ```json\n{\"n\": 3}\n```")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 110, 60);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "count the fruit");
  ASSERT_TRUE(pane->wait_for("Review workflow before running")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Run this workflow?")) << pane->screen();
  const std::string modal = pane->screen();
  // The review is the workflow's graph: its overview, its phase with the agent calls found in the
  // script, and the focused node's detail (what the workflow is for).
  for (const char* line : {"Workflow graph", "[pending] Workflow: Count in tmux", "Requirements: Counts two things",
                           "Phase", "│ Agents", "[pending] Phase 1: Count", "Count apples", "Count pears",
                           "allow once", "reject once"}) {
    EXPECT_NE(modal.find(line), std::string::npos) << line << "\n" << modal;
  }
  // The script is reviewed, not shown squeezed onto the question's line.
  EXPECT_EQ(modal.find("script=\""), std::string::npos) << modal;
  EXPECT_TRUE(world.server().requests().size() == 2u) << "nothing ran before the answer";

  // Tab moves from the graph to the options; Enter approves.
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("The workflow counted five.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Workflow: tmux-flow")) << pane->screen();
  // The run's progress rows: the phase table with each agent's status under the Workflow row.
  ASSERT_TRUE(pane->wait_for("done apples")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("done pears")) << pane->screen();
  EXPECT_NE(pane->screen().find("│ Agents"), std::string::npos) << pane->screen();
  // Both workers answered once with JSON in their text: nobody was asked twice.
  std::size_t workers = 0;
  std::string result;
  for (const auto& r : world.server().requests()) {
    if (r.body.find(kWorker) != std::string::npos) {
      ++workers;
    } else if (r.body.find("\"tool_use_id\":\"t_flow\"") != std::string::npos) {
      result = tool_result_text(nlohmann::json::parse(r.body), "t_flow");
    }
  }
  EXPECT_EQ(workers, 2u);
  EXPECT_NE(result.find("\"result\":5"), std::string::npos) << result;
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

TEST_F(TuiWorkflowE2e, AnEditedNodeGoesBackAsARevisionRequestAndNothingRuns) {
  Script script;
  script.responses = {tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}),
                      tool_use_response("t_flow", "InvokeDeferredTool",
                                        {{"tool_name", "Workflow"}, {"arguments", {{"script", kScript}}}}),
                      text_response("I will revise it.")};
  ScriptRoute worker;
  worker.system_contains = kWorker;
  worker.responses = {text_response("{\"n\": 2}"), text_response("{\"n\": 3}")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 110, 60);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "count the fruit");
  ASSERT_TRUE(pane->wait_for("Run this workflow?")) << pane->screen();
  // Down focuses the phase; Enter edits its detail and the typed words go into the box.
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("› [pending] Phase 1: Count")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("editing selected node detail")) << pane->screen();
  pane->type(" thrice");
  ASSERT_TRUE(pane->wait_for("one agent per thing thrice")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Pending edits: choose Reject once")) << pane->screen();
  EXPECT_NE(pane->screen().find("Phase 1: Count *"), std::string::npos) << pane->screen();
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("\u203a reject once")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("I will revise it.")) << pane->screen();
  std::string result;
  std::size_t workers = 0;
  for (const auto& r : world.server().requests()) {
    if (r.body.find(kWorker) != std::string::npos) ++workers;
    else if (r.body.find("\"tool_use_id\":\"t_flow\"") != std::string::npos)
      result = tool_result_text(nlohmann::json::parse(r.body), "t_flow");
  }
  EXPECT_EQ(workers, 0u) << "a rejected workflow never runs";
  for (const char* part : {"revision_requested", "Please revise the workflow before running it.",
                           "Phase 1: Count (phase:0): Requirements: one agent per thing thrice"}) {
    EXPECT_NE(result.find(part), std::string::npos) << part << "\n" << result;
  }
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// A run whose script fails ends the call with the run's output saying "failed" and why: the row
// says "failed" in its summary, and the expanded row gives the error, live and after --continue.
TEST_F(TuiWorkflowE2e, AFailedRunSaysWhyInItsRow) {
  constexpr const char* kBroken =
      "export const meta = {\n"
      "  name: 'broken-flow',\n"
      "  title: 'Count and fail',\n"
      "  description: 'Counts one thing, then fails',\n"
      "  phases: [{ title: 'Count', detail: 'one agent' }],\n"
      "};\n"
      "const schema = { type: 'object', required: ['n'], properties: { n: { type: 'number' } } };\n"
      "await agent('Count apples', { label: 'apples', phase: 'Count', schema });\n"
      "throw new Error('the pears are missing from the basket');\n";
  Script script;
  script.responses = {tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}),
                      tool_use_response("t_flow", "InvokeDeferredTool",
                                        {{"tool_name", "Workflow"}, {"arguments", {{"script", kBroken}}}}),
                      text_response("The workflow broke.")};
  ScriptRoute worker;
  worker.system_contains = kWorker;
  worker.responses = {text_response("{\"n\": 2}")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("", 110, 60);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    submit(*pane, "count the fruit");
    ASSERT_TRUE(pane->wait_for("Run this workflow?")) << pane->screen();
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("The workflow broke.")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("failed \u00b7 1 phases")) << pane->screen();
    EXPECT_EQ(pane->screen().find("the pears are missing from the basket"), std::string::npos) << pane->screen();
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_for("Error: ")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("the pears are missing from the basket")) << pane->screen();
    const std::string screen = pane->screen();
    EXPECT_LT(screen.find("Workflow: broken-flow"), screen.find("the pears are missing from the basket")) << screen;
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_gone("the pears are missing from the basket")) << pane->screen();
    leave(*pane);
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  }
  auto pane = world.start("--continue", 110, 60);
  ASSERT_TRUE(pane->wait_for("The workflow broke.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("failed \u00b7 1 phases")) << pane->screen();
  pane->keys({"C-o"});
  ASSERT_TRUE(pane->wait_for("the pears are missing from the basket")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_LT(screen.find("Workflow: broken-flow"), screen.find("the pears are missing from the basket")) << screen;
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// A finished run of a script that names its phases only through its agents' `phase` option (the
// built-in bughunt-lite never enters a phase) shows those phases done, not still running, live and
// after --continue.
TEST_F(TuiWorkflowE2e, AFinishedRunsPhasesNamedOnlyByItsAgentsReadDone) {
  Script script;
  script.responses = {tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}),
                      tool_use_response("t_flow", "InvokeDeferredTool",
                                        {{"tool_name", "Workflow"},
                                         {"arguments", {{"name", "bughunt-lite"}, {"args", "file x.c"}}}}),
                      text_response("The hunt confirmed one bug.")};
  ScriptRoute finder;
  finder.system_contains = kWorker;
  finder.prompt_starts_with = "Review file x.c. Hunt only for correctness";
  finder.fallback = text_response(
      "{\"findings\": [{\"file\": \"x.c\", \"line\": 3, \"summary\": \"off by one\", "
      "\"failureScenario\": \"reads past the end\"}]}");
  ScriptRoute quiet;
  quiet.system_contains = kWorker;
  quiet.prompt_starts_with = "Review file x.c.";
  quiet.fallback = text_response("{\"findings\": []}");
  ScriptRoute verifier;
  verifier.system_contains = kWorker;
  verifier.prompt_starts_with = "Adversarially verify this code-review finding";
  verifier.fallback = text_response("{\"refuted\": false, \"reason\": \"the loop runs one step too far\"}");
  script.routes = {finder, quiet, verifier};
  TuiWorld world(std::move(script));
  const auto settled = [](const std::string& screen) {
    for (const char* phase : {"running Find", "running Verify"})
      EXPECT_EQ(screen.find(phase), std::string::npos) << phase << "\n" << screen;
    for (const char* row : {"completed \u00b7 2 phases \u00b7 5 agents", "done Find", "done Verify",
                            "done find:correctness", "done verify:correctness:0"})
      EXPECT_NE(screen.find(row), std::string::npos) << row << "\n" << screen;
  };
  {
    auto pane = world.start("", 110, 60);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    submit(*pane, "hunt bugs in x.c");
    ASSERT_TRUE(pane->wait_for("Run this workflow?")) << pane->screen();
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("The hunt confirmed one bug.")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Workflow: bughunt-lite")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("completed \u00b7 2 phases")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    settled(pane->screen());
    leave(*pane);
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  }
  auto pane = world.start("--continue", 110, 60);
  ASSERT_TRUE(pane->wait_for("The hunt confirmed one bug.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("completed \u00b7 2 phases")) << pane->screen();
  settled(pane->screen());
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// Two calls of one prompt are two agents of the run: each has its row, and the summary counts every
// call the run made, live and after --continue.
TEST_F(TuiWorkflowE2e, TwoCallsOfOnePromptAreTwoRowsAndCountTwice) {
  constexpr const char* kTwice =
      "export const meta = { name: 'twice-flow', title: 'Ask twice', description: 'Asks one thing twice' };\n"
      "await agent('Find  bugs', { phase: 'Find' });\n"
      "await agent('Find  bugs', { phase: 'Find' });\n"
      "await parallel([() => agent('x'), () => agent('y')]);\n"
      "return 1;\n";
  Script script;
  script.responses = {tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}),
                      tool_use_response("t_flow", "InvokeDeferredTool",
                                        {{"tool_name", "Workflow"}, {"arguments", {{"script", kTwice}}}}),
                      text_response("The run asked four times.")};
  ScriptRoute worker;
  worker.system_contains = kWorker;
  worker.fallback = text_response("nothing found");
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  const auto counted = [](const std::string& screen) {
    EXPECT_NE(screen.find("completed \u00b7 2 phases \u00b7 4 agents"), std::string::npos) << screen;
    std::size_t rows = 0;
    for (auto at = screen.find("done Find  bugs"); at != std::string::npos; at = screen.find("done Find  bugs", at + 1))
      ++rows;
    EXPECT_EQ(rows, 2u) << screen;
    for (const char* row : {"done x", "done y"}) EXPECT_NE(screen.find(row), std::string::npos) << row << "\n" << screen;
  };
  {
    auto pane = world.start("", 110, 60);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    submit(*pane, "ask twice");
    ASSERT_TRUE(pane->wait_for("Run this workflow?")) << pane->screen();
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("The run asked four times.")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("completed \u00b7 2 phases")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    counted(pane->screen());
    leave(*pane);
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  }
  auto pane = world.start("--continue", 110, 60);
  ASSERT_TRUE(pane->wait_for("The run asked four times.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("completed \u00b7 2 phases")) << pane->screen();
  counted(pane->screen());
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// A call the tool refuses before any run starts says why under its row, as any refused call does.
TEST_F(TuiWorkflowE2e, ARefusedCallSaysWhyUnderItsRow) {
  Script script;
  script.responses = {tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}),
                      tool_use_response("t_flow", "InvokeDeferredTool",
                                        {{"tool_name", "Workflow"}, {"arguments", {{"status", "done"}}}}),
                      text_response("The query was refused.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 110, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "is a workflow running?");
  ASSERT_TRUE(pane->wait_for("The query was refused.")) << pane->screen();
  const std::string told = tool_result_text(world.server().request_json(2), "t_flow");
  EXPECT_NE(told.find("Unsupported workflow status query"), std::string::npos) << told;
  ASSERT_TRUE(pane->wait_for("Unsupported workflow status query")) << pane->screen();
  const std::string screen = pane->screen();
  const auto row = screen.find("● Workflow");
  ASSERT_NE(row, std::string::npos) << screen;
  EXPECT_LT(row, screen.find("⎿ invalid input for tool `Workflow`: Unsupported workflow status query")) << screen;
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// In the inline viewport a running workflow's panel keeps to the terminal's rows less 8: its first
// line, a notice of the rows it hides and its newest lines, with the composer still on screen.
// The finished call goes to the scrollback whole.
TEST_F(TuiWorkflowE2e, ARunningWorkflowsPanelKeepsToItsRowBudgetInTheInlineViewport) {
  std::string script =
      "export const meta = { name: 'long-flow', title: 'Many steps', description: 'Logs a lot, then waits' };\n"
      "for (let i = 1; i <= 45; i++) log('line ' + String(i).padStart(2, '0'));\n"
      "await agent('Take your time', { label: 'slow' });\n"
      "return 1;\n";
  Script s;
  s.responses = {tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}),
                 tool_use_response("t_flow", "InvokeDeferredTool",
                                   {{"tool_name", "Workflow"}, {"arguments", {{"script", script}}}}),
                 text_response("Stopped.")};
  ScriptRoute worker;
  worker.system_contains = kWorker;
  ScriptedResponse slow = text_response("thinking it over");
  slow.hang = true;  // the worker never finishes: the run stays live
  worker.responses = {slow};
  s.routes.push_back(std::move(worker));
  TuiWorld world(std::move(s));
  auto pane = world.start("--ui-mode inline", 110, 44);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "log a lot");
  ASSERT_TRUE(pane->wait_for("Run this workflow?")) << pane->screen();
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
  pane->keys({"Enter"});
  // 44 rows give the call 36, its header one: the panel's first line, the notice and its newest 33
  // lines (from "line 13" on), the table and the first twelve log lines folded away.
  // The worker's row joins the panel's table when the worker starts, which on a loaded machine can
  // come after the last log line: until then the panel holds the log lines alone.
  ASSERT_TRUE(pane->wait_until([](const std::string& screen) {
    std::smatch hidden;
    return screen.find("line 45") != std::string::npos &&
           std::regex_search(screen, hidden, std::regex("\u2026 ([0-9]+) rows hidden")) && std::stoi(hidden[1]) >= 14;
  })) << pane->screen();
  const std::string live = pane->screen();
  EXPECT_NE(live.find("Workflow: long-flow"), std::string::npos) << live;
  for (const char* hidden : {"line 01", "line 12"}) EXPECT_EQ(live.find(hidden), std::string::npos) << hidden << "\n" << live;
  for (const char* shown : {"line 13", "line 30", "line 45"}) EXPECT_NE(live.find(shown), std::string::npos) << shown << "\n" << live;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(live, m, std::regex("\u2026 ([0-9]+) rows hidden"))) << live;
  EXPECT_GE(std::stoi(m[1]), 14) << live;

  // Stopping the turn stops the run; the call is then drawn whole.
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("User intercepted workflow", kPaneWait, true)) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string all = pane->screen(true);
  for (const char* line : {"line 01", "line 12", "line 45"}) EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

}  // namespace
}  // namespace tavik::testing
