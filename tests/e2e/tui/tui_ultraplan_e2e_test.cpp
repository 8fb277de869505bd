// An ultraplan run end to end: the real binary in tmux against the scripted model server. The
// run's state is a file the run's turns and answers keep up to date; its planning turn may not
// edit, its plan must cover the manifest, a rejection starts the next round, an approval hands
// the plan's Execution Cards to execution with a report of the files changed since approval, and
// a restart takes the run up again.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiUltraplanE2e : public TmuxTest {};

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The run-state files under the configuration's projects folder.
std::vector<std::filesystem::path> run_files(const TuiWorld& world) {
  std::vector<std::filesystem::path> files;
  const auto root = world.config_dir() / "projects";
  if (!std::filesystem::exists(root)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().parent_path().filename() == "ultraplan" && e.path().extension() == ".json") files.push_back(e.path());
  }
  return files;
}

nlohmann::json only_run(const TuiWorld& world) {
  const auto files = run_files(world);
  if (files.size() != 1) return nullptr;
  return nlohmann::json::parse(read_text_file(files.front()));
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

constexpr const char* kManifest =
    "# Parser work\n"
    "\n"
    "- [ ] R1: Parse the header\n"
    "- [x] R2: Report errors\n";

// The run starts from the command: plan mode, a stored state, and the planning prompt with the
// manifest in place of the typed line; a restart of the session brings the run back.
TEST_F(TuiUltraplanE2e, AManifestRunStartsWithItsPlanningPromptAndARestartRestoresIt) {
  TuiWorld world(Script{});
  write_file(world.work() / "m.md", kManifest);
  world.server().push(text_response("Planning now."));
  std::string run_id;
  {
    auto pane = world.start("", 110, 34);
    ask(*pane, "/ultraplan --file m.md tidy the parser");
    ASSERT_TRUE(pane->wait_for("Planning now.")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    const std::string sent = last_user_text(world.server().request_json(0));
    EXPECT_TRUE(sent.starts_with("You are starting TAVIK LOCAL ULTRAPLAN.\n\nULTRAPLAN_ID: ultraplan-")) << sent;
    EXPECT_TRUE(contains(sent, "AUTHORITATIVE MANIFEST CHECKLIST\nSource: m.md\n")) << sent;
    EXPECT_TRUE(contains(sent, "- R1 (line 3): Parse the header\n- R2 (line 4): Report errors\n")) << sent;
    EXPECT_TRUE(sent.ends_with("User task, original:\ntidy the parser")) << sent;
    EXPECT_FALSE(contains(sent, "/ultraplan --file")) << "the typed command reached the model";
    // The planning turn offers its workflow tools directly; what it may not use waits for
    // ToolSearch like in any turn.
    const auto offered = offered_tools(world.server().request_json(0));
    for (const char* name : {"Agent", "AskUserQuestion", "ExitPlanMode", "Workflow", "RunWorkflow", "Read"})
      EXPECT_TRUE(offered.contains(name)) << name;
    for (const char* name : {"CronCreate", "TeamCreate", "Sleep"}) EXPECT_FALSE(offered.contains(name)) << name;
    // The session is in plan mode, and the transcript shows what was typed.
    EXPECT_TRUE(contains(pane->screen(), "/ultraplan --file m.md tidy the parser")) << pane->screen();

    const nlohmann::json state = only_run(world);
    ASSERT_TRUE(state.is_object()) << "expected one run-state file";
    run_id = state.at("run_id").get<std::string>();
    EXPECT_TRUE(contains(sent, "ULTRAPLAN_ID: " + run_id + "\n")) << sent;
    EXPECT_EQ(state.at("version"), 1);
    EXPECT_EQ(state.at("task"), "tidy the parser");
    // Its first turn went out: the run is researching, as stored.
    EXPECT_EQ(state.at("phase"), "researching");
    EXPECT_EQ(state.at("round"), 1);
    EXPECT_EQ(state.at("manifest").at("display_path"), "m.md");
    EXPECT_EQ(state.at("manifest").at("items").size(), 2u);
    EXPECT_EQ(state.at("manifest").at("content_sha256").get<std::string>().size(), 64u);
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue", 110, 34);
  EXPECT_TRUE(pane->wait_for("Restored active ultraplan run " + run_id + " (phase Researching, round 1)."))
      << pane->screen();
  // The restored run still holds the session's prompts to its policy: an edit is refused.
  world.server().push(tool_use_response("toolu_e", "Write", {{"file_path", (world.work() / "x.txt").string()},
                                                             {"content", "x"}}, 1));
  world.server().push(text_response("Understood."));
  ask(*pane, "write x.txt");
  ASSERT_TRUE(pane->wait_for("Understood.")) << pane->screen();
  EXPECT_TRUE(contains(tool_result_text(world.server().request_json(2), "toolu_e"),
                       "ultraplan policy denied tool invocation: tool Write is denied by the active ultraplan policy"));
  EXPECT_FALSE(std::filesystem::exists(world.work() / "x.txt"));
  leave_cleanly(*pane);
}

// Planning is read-only, a plan that leaves a manifest item uncovered never reaches the user, and
// a rejection with feedback starts round 2 and tells the model where the loop stands.
TEST_F(TuiUltraplanE2e, PlanningRefusesEditsAndUncoveredPlansAndARejectionStartsRound2) {
  TuiWorld world(Script{});
  write_file(world.work() / "m.md", kManifest);
  write_file(world.work() / "src" / "a.txt", "alpha\n");
  const std::string uncovered = "## Plan\nFix it.\n\n## Manifest Coverage\n- [COVERS:R1] header parsing\n";
  const std::string covered = uncovered + "- [COVERS:R2] error reports\n";
  world.server().push(tool_use_response("toolu_edit", "Edit",
                                        {{"file_path", (world.work() / "src" / "a.txt").string()},
                                         {"old_string", "alpha"},
                                         {"new_string", "beta"}},
                                        1));
  world.server().push(tool_use_response("toolu_p1", "ExitPlanMode", {{"plan", uncovered}}, 1));
  world.server().push(tool_use_response("toolu_p2", "ExitPlanMode", {{"plan", covered}}, 1));
  world.server().push(text_response("Revising the plan."));
  auto pane = world.start("", 110, 40);
  ask(*pane, "/ultraplan --file m.md tidy the parser");
  ASSERT_TRUE(pane->wait_for("Plan ready for review")) << pane->screen();
  // The refused edit left the file alone; the uncovered plan came back to the model.
  EXPECT_EQ(read_text_file(world.work() / "src" / "a.txt"), "alpha\n");
  EXPECT_EQ(tool_result_text(world.server().request_json(1), "toolu_edit"),
            "permission denied for tool `Edit`: ultraplan policy denied tool invocation: tool Edit is denied by the "
            "active ultraplan policy");
  const std::string refused = tool_result_text(world.server().request_json(2), "toolu_p1");
  EXPECT_TRUE(contains(refused, "ExitPlanMode plan does not satisfy active /ultraplan manifest coverage: missing "
                                "coverage marker(s): R2. Add `## Manifest Coverage`"))
      << refused;
  // The run's review also offers the two hand-offs; the last option rejects.
  ASSERT_TRUE(pane->wait_for("Yes, execute with ultrawork")) << pane->screen();
  EXPECT_TRUE(contains(pane->screen(), "Yes, continue with CEO mode")) << pane->screen();
  pane->keys({"Down", "Down", "Down", "Down", "Down", "Tab"});
  pane->type("add tests");
  ASSERT_TRUE(pane->wait_for(", add tests")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Revising the plan.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string rejected = tool_result_text(world.server().request_json(3), "toolu_p2");
  EXPECT_TRUE(contains(rejected, "ULTRAPLAN_PLAN_REJECTED: user rejected the /ultraplan plan. Feedback: add tests. "
                                 "Convert this feedback into new acceptance criteria with PlanLedger.add"))
      << rejected;
  EXPECT_TRUE(contains(rejected, "current_round: 2\n")) << rejected;
  EXPECT_TRUE(contains(rejected, "current_phase: Synthesizing\n")) << rejected;
  EXPECT_TRUE(contains(rejected, "  verdict: USER_REJECTED: add tests\n")) << rejected;

  const nlohmann::json state = only_run(world);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.at("round"), 2);
  EXPECT_EQ(state.at("phase"), "synthesizing");
  EXPECT_EQ(state.at("last_plan_draft"), covered);  // the plan the review showed
  ASSERT_EQ(state.at("reviewer_verdicts").size(), 1u);
  EXPECT_EQ(state.at("reviewer_verdicts")[0].at("verdict"), "USER_REJECTED: add tests");
  EXPECT_EQ(state.at("reviewer_verdicts")[0].at("source"), "user_rejection");
  EXPECT_EQ(state.at("last_coverage").at("covered"), nlohmann::json({"R1", "R2"}));
  leave_cleanly(*pane);
}

// A prompt typed during a run is held to the run's policy even when it reads like the run's own
// start prompt; /new leaves the run behind, and the fresh session's prompts are free of it.
TEST_F(TuiUltraplanE2e, ATypedStartPromptIsScopedAndNewLeavesTheRunBehind) {
  TuiWorld world(Script{});
  world.server().push(text_response("Planning now."));
  world.server().push(tool_use_response("toolu_a", "TaskList", nlohmann::json::object(), 1));
  world.server().push(text_response("Held."));
  world.server().push(tool_use_response("toolu_b", "TaskList", nlohmann::json::object(), 1));
  world.server().push(text_response("Free."));
  auto pane = world.start("", 110, 34);
  ask(*pane, "/ultraplan tidy the parser");
  ASSERT_TRUE(pane->wait_for("Planning now.")) << pane->screen();
  ask(*pane, "You are starting TAVIK LOCAL ULTRAPLAN of my own");
  ASSERT_TRUE(pane->wait_for("Held.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  EXPECT_TRUE(contains(tool_result_text(world.server().request_json(2), "toolu_a"),
                       "tool TaskList is not in the active ultraplan allowed_tools list"));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/status");
  ASSERT_TRUE(pane->wait_for("ultraplan: ")) << pane->screen();
  ask(*pane, "/new");
  ASSERT_TRUE(eventually([&] { return !contains(pane->screen(), "Held."); })) << pane->screen();
  ask(*pane, "list the tasks");
  ASSERT_TRUE(pane->wait_for("Free.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 5u);
  // One user message: the fresh session's first prompt, with no tool held back by the run.
  const nlohmann::json fresh = world.server().request_json(3);
  EXPECT_EQ(last_user_text(fresh), "list the tasks");
  EXPECT_FALSE(offered_tools(fresh).contains("Workflow"));
  EXPECT_FALSE(contains(tool_result_text(world.server().request_json(4), "toolu_b"), "ultraplan"));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/status");
  ASSERT_TRUE(pane->wait_for("Session status")) << pane->screen();
  EXPECT_FALSE(contains(pane->screen(), "ultraplan: ")) << pane->screen();
  leave_cleanly(*pane);
}

// A prompt asking for ultrawork during a planning run keeps the workflow controller's policy the
// word gave it: the run's planning tools are refused to it, and it joins no run.
TEST_F(TuiUltraplanE2e, AnUltraworkPromptDuringPlanningKeepsTheControllersPolicy) {
  TuiWorld world(Script{});
  world.server().push(text_response("Planning now."));
  world.server().push(tool_use_response("toolu_l", "PlanLedger", {{"operation", "list"}}, 1));
  world.server().push(text_response("Orchestrating."));
  auto pane = world.start("", 110, 34);
  ask(*pane, "/ultraplan tidy the parser");
  ASSERT_TRUE(pane->wait_for("Planning now.")) << pane->screen();
  ask(*pane, "please ultrawork the sweep");
  ASSERT_TRUE(pane->wait_for("Orchestrating.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  const nlohmann::json asked = world.server().request_json(1);
  EXPECT_TRUE(last_user_text(asked).ends_with("</system-reminder>\n\nplease ultrawork the sweep"))
      << last_user_text(asked);
  EXPECT_TRUE(offered_tools(asked).contains("Workflow"));
  EXPECT_TRUE(contains(tool_result_text(world.server().request_json(2), "toolu_l"),
                       "tool PlanLedger is not in the active ultraplan allowed_tools list"))
      << tool_result_text(world.server().request_json(2), "toolu_l");
  leave_cleanly(*pane);
}

// "Yes, execute with ultrawork": the run is executing and, once the planning turn is over, the
// hand-off runs with the plan's Execution Cards and the drift guard, which names the card's file
// the test changed after the approval.
TEST_F(TuiUltraplanE2e, AnApprovalHandsTheCardsOverAndAFileChangedSinceShowsADeviation) {
  TuiWorld world(Script{});
  write_file(world.work() / "m.md", "- [ ] R1: Parse the header\n");
  const auto card_file = world.work() / "src" / "a.txt";
  write_file(card_file, "alpha\n");
  const std::string plan =
      "## Plan\n"
      "### Step 1: Parse the header [COVERS:R1]\n"
      "- files: src/a.txt:1-3\n"
      "- change: read the header first\n"
      "- verify: make test\n"
      "\n"
      "## Manifest Coverage\n"
      "- [COVERS:R1] step 1";
  world.server().push(tool_use_response("toolu_p", "ExitPlanMode", {{"plan", plan}}, 1));
  world.server().push(text_response("Handing over."));
  world.server().push(text_response("Executing."));
  // The file changes after the approval, while the planning turn finishes.
  world.server().on_request([&](const RecordedRequest&) {
    if (world.server().requests().size() == 2) write_file(card_file, "changed\n");
  });
  auto pane = world.start("", 110, 40);
  ask(*pane, "/ultraplan --file m.md tidy the parser");
  ASSERT_TRUE(pane->wait_for("Yes, execute with ultrawork")) << pane->screen();
  // Options: clear context, accept edits, approve by hand, CEO, ultrawork, reject.
  pane->keys({"Down", "Down", "Down", "Down"});
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Executing.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  const std::string handoff = last_user_text(world.server().request_json(2));
  // Execution runs its workflow directly, without ToolSearch (which its policy refuses).
  EXPECT_TRUE(offered_tools(world.server().request_json(2)).contains("Workflow"));
  EXPECT_TRUE(offered_tools(world.server().request_json(2)).contains("RunWorkflow"));
  EXPECT_TRUE(handoff.starts_with("yes, execute with ultrawork\n")) << handoff;
  EXPECT_TRUE(contains(handoff, "## Approved Ultraplan\n\n" + plan + "\n\n## UltraplanContext\n")) << handoff;
  EXPECT_TRUE(contains(handoff, "- phase: ultrawork_execution\n- policy_mode: enforce\n")) << handoff;
  EXPECT_TRUE(contains(handoff, "## Manifest / Ledger Requirements\n- source: m.md\n")) << handoff;
  EXPECT_TRUE(contains(handoff,
                       "## Execution Cards\n\n### Step 1: Parse the header [COVERS:R1]\n- files: src/a.txt:1-3\n"
                       "- change: read the header first\n- verify: make test\n"))
      << handoff;
  EXPECT_TRUE(contains(handoff, "## Hash Drift Guard\nDEVIATION: File hashes changed after plan approval.")) << handoff;
  EXPECT_TRUE(contains(handoff, "- DEVIATION changed: " + card_file.string() + " (stored ")) << handoff;

  const nlohmann::json state = only_run(world);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.at("phase"), "executing");
  ASSERT_EQ(state.at("execution_cards").size(), 1u);
  EXPECT_EQ(state.at("execution_cards")[0].at("covers"), "R1");
  // The digests follow the file as it is now, so a later check reports only later changes.
  ASSERT_TRUE(state.at("file_hashes").contains(card_file.string()));
  leave_cleanly(*pane);
}

// The hand-off takes its place in the queue at approval: the queue's preview lists it while the
// planning turn still answers, and a prompt typed meanwhile is listed and runs after it.
TEST_F(TuiUltraplanE2e, APromptQueuedAfterTheApprovalRunsAfterTheHandoff) {
  TuiWorld world(Script{});
  write_file(world.work() / "m.md", "- [ ] R1: Parse the header\n");
  const std::string plan = "## Plan\nParse the header first.\n\n## Manifest Coverage\n- [COVERS:R1] header\n";
  auto held = std::make_shared<std::atomic<bool>>(true);
  world.server().push(tool_use_response("toolu_p", "ExitPlanMode", {{"plan", plan}}, 1));
  ScriptedResponse finishing = text_response("Handing over.");
  finishing.hold_while = [held] { return held->load(); };
  world.server().push(finishing);
  world.server().push(text_response("Executing."));
  world.server().push(text_response("Tidied the tests."));
  auto pane = world.start("", 110, 40);
  ask(*pane, "/ultraplan --file m.md tidy the parser");
  ASSERT_TRUE(pane->wait_for("Yes, execute with ultrawork")) << pane->screen();
  pane->keys({"Down", "Down", "Down", "Down"});
  pane->keys({"Enter"});
  // The planning turn asks for its last answer; the prompt typed meanwhile waits in the queue.
  ASSERT_TRUE(eventually([&] { return world.server().requests().size() == 2; })) << pane->screen();
  ASSERT_TRUE(pane->wait_for("1 queued message")) << pane->screen();
  EXPECT_TRUE(contains(pane->screen(), "\u23BF yes, execute with ultrawork")) << pane->screen();
  submit(*pane, "then tidy the tests");
  ASSERT_TRUE(pane->wait_for("2 queued messages")) << pane->screen();
  {
    const std::string screen = pane->screen();
    const std::size_t handoff = screen.find("\u23BF yes, execute with ultrawork");
    const std::size_t typed = screen.find("\u23BF then tidy the tests");
    ASSERT_NE(handoff, std::string::npos) << screen;
    ASSERT_NE(typed, std::string::npos) << screen;
    EXPECT_LT(handoff, typed) << screen;
  }
  held->store(false);
  ASSERT_TRUE(pane->wait_for("Tidied the tests.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 4u);
  EXPECT_TRUE(last_user_text(world.server().request_json(2)).starts_with("yes, execute with ultrawork\n"))
      << last_user_text(world.server().request_json(2));
  EXPECT_EQ(last_user_text(world.server().request_json(3)), "then tidy the tests");
  leave_cleanly(*pane);
}

// A hand-off stopped with Esc before anything came back goes back to the queue; sent again, it
// runs under the execution policy it had, not as a plain prompt with every tool.
TEST_F(TuiUltraplanE2e, AHandoffWithdrawnByEscRunsUnderItsPolicyWhenSentAgain) {
  TuiWorld world(Script{});
  write_file(world.work() / "m.md", "- [ ] R1: Parse the header\n");
  const std::string plan = "## Plan\nParse the header first.\n\n## Manifest Coverage\n- [COVERS:R1] header\n";
  auto held = std::make_shared<std::atomic<bool>>(true);
  world.server().push(tool_use_response("toolu_p", "ExitPlanMode", {{"plan", plan}}, 1));
  world.server().push(text_response("Handing over."));
  ScriptedResponse withdrawn = text_response("late answer never shown");
  withdrawn.hold_while = [held] { return held->load(); };
  world.server().push(withdrawn);
  world.server().push(text_response("Executing."));
  auto pane = world.start("", 110, 40);
  ask(*pane, "/ultraplan --file m.md tidy the parser");
  ASSERT_TRUE(pane->wait_for("Yes, execute with ultrawork")) << pane->screen();
  pane->keys({"Down", "Down", "Down", "Down"});
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Handing over.")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return world.server().requests().size() == 3; })) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  held->store(false);
  // Taken back from the queue and sent again as it stands.
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_gone("Press up to edit queued messages")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Executing.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 4u);
  const std::string again = last_user_text(world.server().request_json(3));
  EXPECT_TRUE(again.starts_with("yes, execute with ultrawork\n")) << again;
  EXPECT_TRUE(contains(again, "## Approved Ultraplan\n\n" + plan)) << again;
  EXPECT_EQ(offered_tools(world.server().request_json(3)), offered_tools(world.server().request_json(2)));
  EXPECT_TRUE(offered_tools(world.server().request_json(3)).contains("RunWorkflow"));
  leave_cleanly(*pane);
}

// "Yes, continue with CEO mode" switches the session to coordinator mode the way /ceo does (the
// badge, the coordinator's prompt on the hand-off request, the stored mode), and the run's panel
// above the composer follows it: the run's researcher while planning, the hand-off on offer in
// the review, the last step while the hand-off executes; once that turn is over the run is done
// and its panel goes.
TEST_F(TuiUltraplanE2e, ACeoApprovalSwitchesToCoordinatorModeAndThePanelFollowsTheRun) {
  constexpr const char* kWorkerNotes = "Agent threads always have their cwd reset between bash calls";
  constexpr const char* kCoordinatorPrompt = "orchestrates software engineering tasks across multiple workers";
  Script script;
  const std::string plan = "## Plan\nParse the header first.\n\n## Manifest Coverage\n- [COVERS:R1] header\n";
  script.responses = {
      tool_use_response("toolu_a", "Agent",
                        {{"description", "Map the header code"},
                         {"prompt", "Map it."},
                         {"metadata", {{"ultraplan_role", "researcher"}}}}),
      tool_use_response("toolu_p", "ExitPlanMode", {{"plan", plan}}),
      text_response("Handing over."),
  };
  auto held = std::make_shared<std::atomic<bool>>(true);
  ScriptedResponse coordinating = text_response("Coordinating the work.");
  coordinating.hold_while = [held] { return held->load(); };
  script.responses.push_back(coordinating);
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.responses = {text_response("The header code is in src/a.txt.")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  write_file(world.work() / "m.md", "- [ ] R1: Parse the header\n");
  auto pane = world.start("", 120, 48);
  ask(*pane, "/ultraplan --file m.md tidy the parser");
  ASSERT_TRUE(pane->wait_for("Yes, continue with CEO mode")) << pane->screen();
  // The panel: the run, plan mode, the run's worker and the hand-off the review offers.
  // The worker's row carries the latest it reported.
  ASSERT_TRUE(pane->wait_for("research [completed] Map the header code \u2014 The header code is in src/a.txt."))
      << pane->screen();
  const std::string reviewing = pane->screen();
  EXPECT_TRUE(contains(reviewing, "Ultraplan \u00b7 tidy the parser \u00b7 R1")) << reviewing;
  EXPECT_TRUE(contains(reviewing, "Plan Mode: active")) << reviewing;
  EXPECT_TRUE(contains(reviewing, "\u25cf Approval")) << reviewing;
  EXPECT_TRUE(contains(reviewing, "Action: Yes, continue with CEO mode")) << reviewing;
  EXPECT_FALSE(contains(reviewing, "Coordinator Mode")) << reviewing;

  // Options: clear context, accept edits, approve by hand, CEO, ultrawork, reject.
  pane->keys({"Down", "Down", "Down"});
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Coordinator Mode")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u25cf Execute")) << pane->screen();
  held->store(false);
  ASSERT_TRUE(pane->wait_for("Coordinating the work.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("\u25cf Execute")) << pane->screen();
  EXPECT_FALSE(contains(pane->screen(), "Ultraplan \u00b7 tidy the parser")) << pane->screen();

  std::vector<nlohmann::json> main;
  for (const auto& r : world.server().requests()) {
    if (!contains(r.body, kWorkerNotes)) main.push_back(nlohmann::json::parse(r.body));
  }
  ASSERT_EQ(main.size(), 4u);
  const std::string handoff = last_user_text(main[3]);
  EXPECT_TRUE(handoff.starts_with("yes, continue with CEO mode\n")) << handoff;
  EXPECT_TRUE(contains(handoff, "- phase: ceo\n")) << handoff;
  EXPECT_TRUE(contains(handoff, "- read_only: false")) << handoff;
  EXPECT_TRUE(contains(handoff, "- manifest: m.md\n")) << handoff;
  // The engine switched too: the hand-off went out with the coordinator's prompt, planning did not.
  EXPECT_TRUE(contains(main[3].dump(), kCoordinatorPrompt));
  EXPECT_FALSE(contains(main[0].dump(), kCoordinatorPrompt));
  std::string stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.root())) {
    if (entry.path().string().ends_with(".meta.json")) stored = read_text_file(entry.path());
  }
  EXPECT_TRUE(contains(stored, "\"coordinator\"")) << stored;
  const nlohmann::json state = only_run(world);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.at("phase"), "executing");
  leave_cleanly(*pane);
}

// A planning run stays local: an Agent call that names a teammate (with or without a team) is
// refused as TeamCreate is, and no team or teammate comes to be.
TEST_F(TuiUltraplanE2e, PlanningRefusesTeammatesAndTeams) {
  TuiWorld world(Script{});
  world.server().push(text_response("Planning now."));
  world.server().push(tool_use_response("toolu_mate", "Agent",
                                        {{"name", "bob"}, {"prompt", "Help plan."}, {"description", "helper"}}));
  world.server().push(tool_use_response("toolu_team", "Agent",
                                        {{"team_name", "planners"}, {"prompt", "Help plan."}, {"description", "team"}}));
  world.server().push(text_response("Working alone."));
  auto pane = world.start("", 110, 34);
  ask(*pane, "/ultraplan tidy the parser");
  ASSERT_TRUE(pane->wait_for("Planning now.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "get some help");
  ASSERT_TRUE(pane->wait_for("Working alone.")) << pane->screen();
  const std::string refusal =
      "ultraplan local-only policy forbids Agent teammate/team spawning; use local one-shot Agent workers without "
      "name or team_name";
  ASSERT_EQ(world.server().requests().size(), 4u);
  EXPECT_TRUE(contains(tool_result_text(world.server().request_json(2), "toolu_mate"), refusal))
      << world.server().requests()[2].body;
  EXPECT_TRUE(contains(tool_result_text(world.server().request_json(3), "toolu_team"), refusal))
      << world.server().requests()[3].body;
  EXPECT_FALSE(std::filesystem::exists(world.config_dir() / "teams")) << "no team was made";
  leave_cleanly(*pane);
}

// A worker the planning turn starts with Agent serves the run and is held to the run's tool
// lists: its request offers only tools the run allows, and a call of a tool the run denies (the
// shell) is refused without running.
TEST_F(TuiUltraplanE2e, AnAgentWorkerOfAPlanningRunGetsOnlyTheRunsAllowedTools) {
  TuiWorld world(Script{});
  const auto made = world.work() / "made.txt";
  world.server().push(text_response("Planning now."));
  world.server().push(tool_use_response("toolu_w", "Agent",
                                        {{"prompt", "Survey the parser."}, {"description", "survey"}}));
  world.server().push(tool_use_response("toolu_sh", "Bash", {{"command", "touch " + made.string()}}, 1));
  world.server().push(text_response("Survey done."));
  world.server().push(text_response("The survey is in."));
  auto pane = world.start("", 110, 34);
  ask(*pane, "/ultraplan tidy the parser");
  ASSERT_TRUE(pane->wait_for("Planning now.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "survey it");
  ASSERT_TRUE(pane->wait_for("The survey is in.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 5u);
  const nlohmann::json worker = world.server().request_json(2);
  ASSERT_TRUE(contains(worker.at("system").dump(), "TAVIK LOCAL ULTRAPLAN WORKER CONTEXT")) << worker.dump();
  const std::set<std::string> run_allows{"Agent", "AskUserQuestion", "ExitPlanMode", "PlanLedger", "Read",
                                         "Glob",  "Grep",            "Workflow",     "RunWorkflow"};
  const auto offered = offered_tools(worker);
  for (const auto& name : offered) EXPECT_TRUE(run_allows.contains(name)) << name << " is outside the run's list";
  for (const char* name : {"Read", "Glob", "Grep"}) EXPECT_TRUE(offered.contains(name)) << name;
  EXPECT_EQ(tool_result_text(world.server().request_json(3), "toolu_sh"),
            "tool `Bash` is not available in this session");
  EXPECT_FALSE(std::filesystem::exists(made)) << "the denied shell call ran";
  leave_cleanly(*pane);
}

// In inline mode the run's panel sits above the composer too; the run's first turn moved it on
// to research.
TEST_F(TuiUltraplanE2e, TheRunsPanelShowsInInlineMode) {
  TuiWorld world(Script{});
  world.server().push(text_response("Planning now."));
  auto pane = world.start("--ui-mode inline", 100, 30);
  ask(*pane, "/ultraplan tidy the parser");
  ASSERT_TRUE(pane->wait_for("Planning now.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The panel's rows and the mode's cell come in with the run's state, which may be a frame or two
  // after its title: wait for them all.
  const bool shown = pane->wait_until([](const std::string& screen) {
    return contains(screen, "Ultraplan \u00b7 tidy the parser \u00b7 R1") && contains(screen, "Plan Mode: active") &&
           contains(screen, "\u2713 Plan mode") && contains(screen, "\u25cf Research") &&
           // Every step before the current one is ticked, the orchestration too.
           contains(screen, "\u2713 Orchestrate") &&
           // Right above the composer's box: the strip is the panel's last row.
           screen.find("\u25cb Execute\n\u250c") != std::string::npos &&
           // Without a header row, the badge on the composer's border names the mode.
           contains(screen, "\u2500 Ultraplan Mode \u2510");
  });
  EXPECT_TRUE(shown) << pane->screen();
  leave_cleanly(*pane);
}


// A run's first turn moves it to researching (as /status says); /resume of the session a run
// belongs to takes the run up again, as a restart does; `--list` names every stored run and
// `--resume` sends the run's resume prompt under its own line.
TEST_F(TuiUltraplanE2e, ResumingTheSessionOfARunTakesTheRunUpAgain) {
  TuiWorld world(Script{});
  world.server().push(text_response("Planning now."));
  std::string run_id;
  std::uint64_t first_stamp = 0;
  {
    auto pane = world.start("--ui-mode screen", 140, 40);
    ask(*pane, "/ultraplan tidy the parser");
    ASSERT_TRUE(pane->wait_for("Planning now.")) << pane->screen();
    const nlohmann::json state = only_run(world);
    ASSERT_TRUE(state.is_object()) << "expected one run-state file";
    run_id = state.at("run_id").get<std::string>();
    first_stamp = state.at("updated_at_ms").get<std::uint64_t>();
    ask(*pane, "/status");
    ASSERT_TRUE(pane->wait_for("ultraplan: Researching")) << pane->screen();
    leave_cleanly(*pane);
  }
  world.server().push(text_response("Another session."));
  world.server().push(text_response("Resumed the loop."));
  auto pane = world.start("--ui-mode screen", 140, 40);
  ask(*pane, "something else");
  ASSERT_TRUE(pane->wait_for("Another session.")) << pane->screen();
  ask(*pane, "/status");
  ASSERT_TRUE(pane->wait_for("Session status")) << pane->screen();
  EXPECT_FALSE(contains(pane->screen(), "ultraplan:")) << "no run in this session\n" << pane->screen();

  ask(*pane, "/resume");
  ASSERT_TRUE(pane->wait_for("Resume Session")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("(1/1 sessions)")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Resume Session")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Restored active ultraplan run " + run_id + " (phase Researching, round 1)."))
      << pane->screen();
  ask(*pane, "/status");
  ASSERT_TRUE(pane->wait_for("ultraplan: Researching")) << pane->screen();

  ask(*pane, "/ultraplan --list");
  ASSERT_TRUE(pane->wait_for("Ultraplan runs:")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("- " + run_id + " | tidy the parser | phase Researching | round 1 | updated "))
      << pane->screen();
  ask(*pane, "/ultraplan --resume ultraplan-none");
  ASSERT_TRUE(pane->wait_for("/ultraplan resume error: run ultraplan-none was not found.")) << pane->screen();

  ask(*pane, "/ultraplan --resume " + run_id);
  ASSERT_TRUE(pane->wait_for("Resumed the loop.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  const std::string sent = last_user_text(world.server().request_json(2));
  EXPECT_TRUE(sent.starts_with("Resume local ultraplan run " + run_id + ".\n\nTask: tidy the parser\n")) << sent;
  EXPECT_TRUE(contains(pane->screen(), "/ultraplan --resume " + run_id)) << pane->screen();
  const nlohmann::json adopted = only_run(world);
  ASSERT_TRUE(adopted.is_object());
  EXPECT_GT(adopted.at("updated_at_ms").get<std::uint64_t>(), first_stamp) << "stamped when it was taken up";
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
