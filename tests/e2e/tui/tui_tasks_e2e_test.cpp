// The Background tasks dialog through the real binary in tmux: /tasks lists the session's shell
// commands and sub-agents, opens one task's details, moves a running one to the background
// (where it goes on); a running sub-agent's conversation can be brought up in place of the main
// one, takes the composer's messages, and the agent footer brings the session's own back (Esc
// there stops the agent shown). /stop without a job taken over from the
// background says what it is for.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"
#include "support/shell_run.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWorkerNotes = "Agent threads always have their cwd reset between bash calls";

class TuiTasksE2e : public TmuxTest {};

// Whether the composer's row holds `text` right after its marker ("> ", or "… " while a turn
// runs): judged there, since the random temp folder on the status line can spell a few letters.
bool composer_holds(const std::string& screen, const std::string& text) {
  return screen.find("> " + text) != std::string::npos || screen.find("\u2026 " + text) != std::string::npos;
}

// The bodies of the requests the sub-agents' workers made, oldest first.
std::vector<std::string> worker_requests(ModelServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests())
    if (r.body.find(kWorkerNotes) != std::string::npos) out.push_back(r.body);
  return out;
}

// From a shown agent's conversation back to the session's own through the agent footer: Down
// focuses it on the agent's row, Up selects the main session's, Enter shows it.
void back_to_main_through_footer(TmuxPane& pane, const std::string& placeholder) {
  pane.keys({"Down"});
  pane.keys({"Up"});
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_gone(placeholder)) << pane.screen();
}

// A sub-agent's conversation that writes `text` and then waits: the worker runs for as long as
// the test needs.
ScriptRoute waiting_worker(std::string text) {
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse thinking = text_response(std::move(text));
  thinking.omit_message_stop = true;
  thinking.hang = true;
  worker.responses = {thinking};
  return worker;
}

// A turn that starts a sub-agent described as `description` and waits on it; the model goes on
// with "Carrying on meanwhile." once the agent is sent to the background.
Script waiting_agent_turn(const std::string& description) {
  Script script;
  script.responses = {
      tool_use_response("toolu_fg", "Agent", {{"description", description}, {"prompt", "Survey the code."}}),
      text_response("Carrying on meanwhile.")};
  script.routes.push_back(waiting_worker("Surveying"));
  return script;
}

// The interface asked to survey, with Ctrl+B pressed on the waiting agent: the Background tasks
// dialog is open. Null when it did not open.
std::unique_ptr<TmuxPane> backgrounded_waiting_agent(TuiWorld& world) {
  auto pane = world.start("--ui-mode screen", 120, 40);
  ask(*pane, "survey please");
  if (!pane->wait_for("run in background")) {
    ADD_FAILURE() << pane->screen();
    return nullptr;
  }
  pane->keys({"C-b"});
  if (!pane->wait_for(" Background tasks \u2500")) {
    ADD_FAILURE() << pane->screen();
    return nullptr;
  }
  return pane;
}

// With only a shell command running no agent has a row: Down on the empty composer puts the
// focus on the footer's background tasks pill (drawn reversed), and Down again opens the
// Background tasks dialog on the command. Up from there gives the keys back.
TEST_F(TuiTasksE2e, DownOnTheFooterWithoutAgentRowsOpensTheBackgroundTasks) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode screen", 120, 40);
  ask(*pane, "/run sleep 60; echo never");
  close_tasks_dialog(*pane);
  const std::string pill = " 1 background task running ";
  ASSERT_TRUE(pane->wait_for(pill)) << pane->screen();
  EXPECT_FALSE(drawn_reversed(pane->styled_screen(), pill)) << pane->styled_screen();

  pane->keys({"Down"});
  ASSERT_TRUE(eventually([&] { return drawn_reversed(pane->styled_screen(), pill); })) << pane->styled_screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Command: sleep 60; echo never")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();

  pane->keys({"Up"});
  ASSERT_TRUE(eventually([&] { return !drawn_reversed(pane->styled_screen(), pill); })) << pane->styled_screen();
  pane->type("hello");
  ASSERT_TRUE(pane->wait_for("> hello")) << pane->screen();
  pane->keys(std::vector<std::string>(5, "BSpace"));
  ASSERT_TRUE(pane->wait_gone("> hello")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// The processes whose command line matches `pattern` (an extended regex), as pgrep lists them.
std::string processes_matching(const std::string& pattern) {
  return shell_output("pgrep -f -- " + shell_quote(pattern) + " || true");
}

// The dialog's keys on shell commands: Enter opens a task's details, Up and Down walk through
// the details, Left goes back to the list and closes it; x moves a running command to the
// background, where it goes on running, and the dialog stays open.
TEST_F(TuiTasksE2e, TasksKeysWalkTheShellCommandsAndMoveOneToTheBackground) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode screen", 120, 40);
  // A duration of its own finds this test's process; the brackets keep pgrep's own shell out.
  const std::string seconds = "30." + std::to_string(::getpid());
  const std::string command = "sleep " + seconds + "; echo never";
  const std::string pattern = "slee[p] " + seconds;
  ask(*pane, "/run " + command);
  // The only task: the dialog opens on its details, and Esc closes it whole.
  for (const std::string& line : {std::string(" Background tasks \u2500"), std::string("1 active shell"),
                                  std::string("Shell details"), std::string("Status: running"), "Command: " + command,
                                  std::string("(no output yet)"), std::string("x background")})
    ASSERT_TRUE(pane->wait_for(line)) << line << "\n" << pane->screen();
  EXPECT_EQ(pane->screen().find("x stop"), std::string::npos) << pane->screen();
  // Its hint names the arrows (its row stays selected), but not Enter, which has nothing to show.
  ASSERT_TRUE(pane->wait_for("\u2502 \u2191\u2193 select \u00b7 x background \u00b7 \u2190 close")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return !processes_matching(pattern).empty(); })) << "the command never started";

  ask(*pane, "/run echo done-$((6*7))");
  close_tasks_dialog(*pane);
  ask(*pane, "/tasks");
  const std::string running_row = "[running] " + command + " (running)";
  ASSERT_TRUE(pane->wait_for("> " + running_row)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[done] echo done-$((6*7)) (done)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("\u2191\u2193 select \u00b7 \u21b5 view \u00b7 x background \u00b7 \u2190 close")) << pane->screen();

  // x: the command goes on in the background and the dialog stays. Down after it shows that the
  // key was taken (keys are handled in order) before the process is looked at.
  pane->keys({"x", "Down"});
  ASSERT_TRUE(pane->wait_for("> [done] echo done-$((6*7)) (done)")) << pane->screen();
  // The finished row offers nothing to move.
  ASSERT_TRUE(pane->wait_for("\u2191\u2193 select \u00b7 \u21b5 view \u00b7 \u2190 close")) << pane->screen();
  EXPECT_NE(pane->screen().find("  " + running_row), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("[stopped]"), std::string::npos) << pane->screen();
  EXPECT_FALSE(processes_matching(pattern).empty()) << "x stopped the command instead of keeping it running";

  // Enter opens the details; Up walks to the other task's details without the list.
  pane->keys({"Enter"});
  for (const char* line : {"Status: completed (exit code: 0)", "  done-42", "Showing 1 lines"})
    ASSERT_TRUE(pane->wait_for(line)) << line << "\n" << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("Command: " + command)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Status: running")) << pane->screen();
  // The command is in the background now, so x in its details would stop it, and the hint says
  // so; f (a teammate's key in the list) does nothing here.
  ASSERT_TRUE(pane->wait_for("\u2502 \u2191\u2193 select \u00b7 x stop \u00b7 \u2190 close")) << pane->screen();
  pane->keys({"f"});
  // Left goes back to the list, then closes it.
  pane->keys({"Left"});
  ASSERT_TRUE(pane->wait_gone("Shell details")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> " + running_row)) << pane->screen();
  // Two Left presses within 400 ms on an empty composer open the Agent View, dialog or not.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  pane->keys({"Left"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Background tasks dialog dismissed")) << pane->screen();
  EXPECT_FALSE(processes_matching(pattern).empty()) << "the command should still run in the background";

  ask(*pane, "/stop");
  ASSERT_TRUE(pane->wait_for("Cannot stop session: /stop only stops an attached background job")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  // Esc with no turn running stops the session's background tasks, this one included.
  pane->keys({"Escape"});
  EXPECT_TRUE(eventually([&] { return processes_matching(pattern).empty(); }, 10s))
      << "still running: " << processes_matching(pattern);
  leave_cleanly(*pane);
}

// x on a command still in the foreground moves it to the background, where it goes on; x on it
// once it is there stops it (its process dies). The hint line names what x does on the row.
TEST_F(TuiTasksE2e, XMovesAForegroundCommandToTheBackgroundAndStopsItThere) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode screen", 120, 40);
  const std::string seconds = "31." + std::to_string(::getpid());
  const std::string command = "sleep " + seconds + "; echo never";
  const std::string pattern = "slee[p] " + seconds;
  ask(*pane, "/run " + command);
  ASSERT_TRUE(pane->wait_for("Command: " + command)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("x background \u00b7 \u2190 close")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return !processes_matching(pattern).empty(); })) << "the command never started";

  pane->keys({"x"});
  ASSERT_TRUE(pane->wait_for("x stop \u00b7 \u2190 close")) << pane->screen();
  EXPECT_NE(pane->screen().find("Status: running"), std::string::npos) << pane->screen();
  EXPECT_FALSE(processes_matching(pattern).empty()) << "moving the command to the background stopped it";

  pane->keys({"x"});
  ASSERT_TRUE(pane->wait_for("Status: killed")) << pane->screen();
  EXPECT_TRUE(eventually([&] { return processes_matching(pattern).empty(); }, 10s))
      << "still running: " << processes_matching(pattern);
  // A stopped command offers x no more.
  EXPECT_EQ(pane->screen().find("x stop"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("x background"), std::string::npos) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiTasksE2e, ARunningSubAgentsConversationTakesTheMainOnesPlaceUntilTheFooterBringsItBack) {
  Script script;
  script.responses = {text_response("unused")};
  script.routes.push_back(waiting_worker("Looking around the code"));
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode screen", 120, 40);
  ask(*pane, "/agent count the files");
  close_tasks_dialog(*pane);

  // /agent starts it in the front, so x would send it to the background.
  ask(*pane, "/tasks");
  for (const char* line : {"1 active agent", "general-purpose \u203a count the files", " Prompt:", "  count the files",
                           "x background"})
    ASSERT_TRUE(pane->wait_for(line)) << line << "\n" << pane->screen();
  // The panel is drawn over the whole frame: no header, no footer around it.
  EXPECT_EQ(pane->screen().find("Tavik v"), std::string::npos) << pane->screen();
  // Enter in a local agent's details shows its conversation in place of the session's.
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Message count the files")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Looking around the code")) << pane->screen();
  // What is sent now goes to the agent, not to the model of the session.
  submit(*pane, "also check the docs");
  ASSERT_TRUE(pane->wait_for("also check the docs")) << pane->screen();
  back_to_main_through_footer(*pane, "Message count the files");
  EXPECT_NE(pane->screen().find("Background tasks dialog dismissed"), std::string::npos) << pane->screen();

  // x on the agent whose conversation is shown: the agent goes on in the background, the
  // session's own conversation comes back, and the dialog stays open on it.
  ask(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a count the files")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Message count the files")) << pane->screen();
  submit(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("> [running] Main agent")) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> [running] count the files (running)")) << pane->screen();
  // Shown in the main pane, it is in the front: x sends it back rather than stopping it.
  ASSERT_TRUE(pane->wait_for("x background \u00b7 \u2190 close")) << pane->screen();
  pane->keys({"x"});
  // The panel takes the whole frame: the session's conversation shows again once it is closed.
  ASSERT_TRUE(pane->wait_gone("Message count the files")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> [running] count the files (running)")) << pane->screen();
  EXPECT_NE(pane->screen().find("1 active agent"), std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  // The main conversation is back: what its first dismissal left, and no agent to message.
  ASSERT_TRUE(pane->wait_for("Background tasks dialog dismissed")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Message count the files"), std::string::npos) << pane->screen();
  for (const auto& r : world.server().requests())
    EXPECT_NE(r.body.find(kWorkerNotes), std::string::npos) << "only the worker asked the model: " << r.body.substr(0, 400);

  // Esc with the agent shown and no turn of the session's own running stops that agent; the
  // session's conversation comes back saying so.
  ask(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a count the files")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Message count the files")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Message count the files")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("\"count the files\" is killed and can no longer receive messages")) << pane->screen();
  leave_cleanly(*pane);
}

// While a running sub-agent's conversation is shown, "/interrupt" with nothing after it is refused
// under the conversation; with an instruction, an agent that carries on with it replaces the old
// one, and its conversation is the one shown.
TEST_F(TuiTasksE2e, AnInterruptTypedToTheShownAgentReplacesItWithOneThatCarriesOn) {
  Script script;
  script.responses = {text_response("unused")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse slow = text_response("still auditing");
  slow.delay_before_head = 60s;
  ScriptedResponse carrying_on = text_response("Fixing the tests now");
  carrying_on.omit_message_stop = true;
  carrying_on.hang = true;
  worker.responses = {slow, carrying_on};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto worker_bodies = [&] { return worker_requests(world.server()); };
  auto pane = world.start("--ui-mode screen", 120, 40);
  ask(*pane, "/agent audit the parser");
  close_tasks_dialog(*pane);
  ASSERT_TRUE(eventually([&] { return worker_bodies().size() == 1; })) << pane->screen();
  ask(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a audit the parser")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Message audit the parser")) << pane->screen();

  submit(*pane, "/interrupt   ");
  ASSERT_TRUE(pane->wait_for("`/interrupt` requires a new instruction for the replacement agent.")) << pane->screen();
  EXPECT_EQ(worker_bodies().size(), 1u);

  submit(*pane, "/redirect fix the tests instead");
  ASSERT_TRUE(pane->wait_for("Message Continue: ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Fixing the tests now")) << pane->screen();
  EXPECT_EQ(pane->screen().find("`/interrupt` requires"), std::string::npos) << pane->screen();
  ASSERT_TRUE(eventually([&] { return worker_bodies().size() == 2; })) << pane->screen();
  const std::string continued = worker_bodies()[1];
  for (const char* part : {"You are continuing an interrupted local agent task.", "audit the parser",
                           "New user instruction:", "fix the tests instead"})
    EXPECT_NE(continued.find(part), std::string::npos) << part << "\n" << continued.substr(0, 4000);
  // The old agent was stopped; the replacement is the one running.
  back_to_main_through_footer(*pane, "Message Continue: ");
  ask(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("Continue: ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("1 active agent")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  leave_cleanly(*pane);
}

// An image pasted (Ctrl+V, from a stand-in xclip) into a message to the shown sub-agent reaches
// that agent's model with the text, after the step it was busy with; the session's own model
// never sees it. The worker's first step waits on a file, so the message is queued while it works.
TEST_F(TuiTasksE2e, AnImagePastedIntoAMessageToTheShownAgentReachesItsModel) {
  Script script;
  script.responses = {text_response("unused")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.responses = {tool_use_response("toolu_wait", "Bash", {{"command", "sh wait-go.sh"}}),
                      text_response("A picture of a cat")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  const auto go = world.root() / "go";
  // At most a minute, so a failed test leaves nothing running for long.
  std::ofstream(world.work() / "wait-go.sh") << "i=0; while [ ! -e " << shell_quote(go.string())
                                             << " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json") << R"json({"permissions":{"allow":["Bash(sh:*)"]}})json";
  const auto bin = world.root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(world.root() / "clip.png", std::ios::binary) << "\x89PNG\r\n\x1a\nan-agents-picture";
  std::ofstream(bin / "xclip") << "#!/bin/sh\ncase \"$*\" in *image/png*) exec cat "
                               << shell_quote((world.root() / "clip.png").string()) << ";; esac\nexit 1\n";
  std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
  auto worker_bodies = [&] { return worker_requests(world.server()); };
  auto pane = world.start("--ui-mode screen", 120, 40,
                          "WAYLAND_DISPLAY= DISPLAY=:99 PATH=" + shell_quote(bin.string() + ":/usr/bin:/bin"));
  ask(*pane, "/agent describe the screenshot");
  close_tasks_dialog(*pane);
  ASSERT_TRUE(eventually([&] { return worker_bodies().size() == 1; })) << pane->screen();
  ask(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a describe the screenshot")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Message describe the screenshot")) << pane->screen();

  pane->type("this one ");
  pane->keys({"C-v"});
  ASSERT_TRUE(pane->wait_for("this one [Image #1]")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("Message describe the screenshot")) << pane->screen();
  pane->keys({"Enter"});
  // The composer's invitation is back once the message went into the agent's queue.
  ASSERT_TRUE(pane->wait_for("Message describe the screenshot")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Images cannot be sent"), std::string::npos) << pane->screen();
  std::ofstream(go) << "";
  ASSERT_TRUE(eventually([&] { return worker_bodies().size() == 2; })) << pane->screen();
  const std::string second = worker_bodies()[1];
  const std::string base64 = "iVBORw0KGgphbi1hZ2VudHMtcGljdHVyZQ==";
  EXPECT_NE(second.find(base64), std::string::npos) << second.substr(0, 4000);
  EXPECT_NE(second.find("this one [Image #1]"), std::string::npos) << second.substr(0, 4000);
  EXPECT_NE(second.find("image/png"), std::string::npos);
  for (const auto& r : world.server().requests())
    if (r.body.find(kWorkerNotes) == std::string::npos) EXPECT_EQ(r.body.find(base64), std::string::npos);
  leave_cleanly(*pane);
}

// While a sub-agent's conversation is shown, the dialog leads with a "Main agent" row, and Enter
// or f on it brings the session's own conversation back; with the session's own shown, the row
// is not offered.
TEST_F(TuiTasksE2e, TheMainAgentRowReturnsFromAShownAgentToTheSession) {
  Script script;
  script.responses = {text_response("unused")};
  script.routes.push_back(waiting_worker("Looking around the code"));
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode screen", 120, 40);
  ask(*pane, "/agent count the files");
  close_tasks_dialog(*pane);
  for (const char* key : {"Enter", "f"}) {
    ask(*pane, "/tasks");
    ASSERT_TRUE(pane->wait_for("general-purpose \u203a count the files")) << key << "\n" << pane->screen();
    EXPECT_EQ(pane->screen().find("Main agent"), std::string::npos) << key << "\n" << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Message count the files")) << key << "\n" << pane->screen();

    submit(*pane, "/tasks");
    ASSERT_TRUE(pane->wait_for("> [running] Main agent")) << key << "\n" << pane->screen();
    pane->keys({key});
    ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << key << "\n" << pane->screen();
    ASSERT_TRUE(pane->wait_gone("Message count the files")) << key << "\n" << pane->screen();
    // The session's own conversation: the line its first dismissal left there.
    ASSERT_TRUE(pane->wait_for("Background tasks dialog dismissed")) << key << "\n" << pane->screen();
  }
  leave_cleanly(*pane);
}

// /resume while a sub-agent's conversation is shown: the agent belongs to the session left, so the
// resumed conversation takes the screen, the composer no longer invites a message to the agent,
// and the next prompt continues the resumed session with its model rather than reaching the agent.
// A resume refused because another instance took the session up meanwhile is said under the
// agent's conversation, which stays.
TEST_F(TuiTasksE2e, ResumingWhileASubAgentIsShownAddressesTheResumedSession) {
  Script script;
  script.responses = {text_response("alpha reply"), text_response("back in alpha")};
  script.routes.push_back(waiting_worker("Looking around the code"));
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("");
    ask(*pane, "alpha question");
    ASSERT_TRUE(pane->wait_for("alpha reply")) << pane->screen();
    leave_cleanly(*pane);
  }
  auto pane = world.start("--ui-mode screen", 120, 40);
  ask(*pane, "/agent count the files");
  close_tasks_dialog(*pane);
  ASSERT_TRUE(eventually([&] { return worker_requests(world.server()).size() == 1; })) << pane->screen();
  ask(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a count the files")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Message count the files")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Looking around the code")) << pane->screen();

  submit(*pane, "/resume");
  ASSERT_TRUE(pane->wait_for("(1/1 sessions)")) << pane->screen();
  {
    auto elsewhere = world.start("--continue");
    ASSERT_TRUE(elsewhere->wait_for("alpha question")) << elsewhere->screen();
    ASSERT_TRUE(wait_until_idle(*elsewhere)) << elsewhere->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("Resume Session")) << pane->screen();
    ASSERT_TRUE(pane->wait_for(": it is still active in another Tavik instance.")) << pane->screen();
    const std::string screen = pane->screen();
    EXPECT_NE(screen.find("Cannot resume session sess-"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Message count the files"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Looking around the code"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("alpha question"), std::string::npos) << screen;
    leave_cleanly(*elsewhere);
  }

  submit(*pane, "/resume");
  ASSERT_TRUE(pane->wait_for("(1/1 sessions)")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Resume Session")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("alpha question")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("Message count the files")) << pane->screen();
  // The agent goes on (the footer still lists it), but its conversation is off the screen.
  EXPECT_EQ(pane->screen().find("\u25cf Looking around the code"), std::string::npos) << pane->screen();

  const std::size_t before = world.server().requests().size();
  submit(*pane, "continue alpha");
  ASSERT_TRUE(pane->wait_for("back in alpha")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), before + 1);
  const std::string body = world.server().requests().back().body;
  EXPECT_EQ(body.find(kWorkerNotes), std::string::npos) << "the prompt went to the agent: " << body.substr(0, 400);
  EXPECT_NE(body.find("alpha question"), std::string::npos) << body.substr(0, 4000);
  EXPECT_NE(body.find("continue alpha"), std::string::npos) << body.substr(0, 4000);
  EXPECT_EQ(worker_requests(world.server()).size(), 1u);
  leave_cleanly(*pane);
}

// A goal's turn that ends while a sub-agent's conversation is shown is sealed into the session's
// own conversation, and the goal is not checked: the user is talking to the agent, and no audit
// (nor a continuation session) starts behind its back. The next turn that ends with the
// session's own conversation shown is the one the goal is checked after.
TEST_F(TuiTasksE2e, ATurnEndingWhileAnAgentIsShownLeavesTheGoalUncheckedUntilTheNextTurn) {
  constexpr const char* kAuditNotes = "You are auditing whether a persistent coding goal is complete.";
  Script script;
  script.responses = {text_response("goal step done"), text_response("second answer")};
  const auto released = std::make_shared<std::atomic<bool>>(false);
  script.responses[0].hold_while = [released] { return !released->load(); };
  script.routes.push_back(waiting_worker("Looking around the code"));
  ScriptRoute audit;
  audit.system_contains = kAuditNotes;
  audit.responses = {text_response("{\"completed\":true,\"reason\":\"shipped\"}")};
  script.routes.push_back(std::move(audit));
  TuiWorld world(std::move(script));
  auto bodies_with = [&](bool audits) {
    std::vector<std::string> out;
    for (const auto& r : world.server().requests()) {
      if (r.body.find(kWorkerNotes) != std::string::npos) continue;
      if ((r.body.find(kAuditNotes) != std::string::npos) == audits) out.push_back(r.body);
    }
    return out;
  };
  auto pane = world.start("--ui-mode screen", 120, 40);
  ask(*pane, "/agent count the files");
  close_tasks_dialog(*pane);
  ASSERT_TRUE(eventually([&] { return worker_requests(world.server()).size() == 1; })) << pane->screen();

  ask(*pane, "/goal ship it");
  ASSERT_TRUE(pane->wait_for("goal set: ship it")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return bodies_with(false).size() == 1; })) << pane->screen();
  submit(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a count the files")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Message count the files")) << pane->screen();

  released->store(true);
  // Given the time to end, the turn asks nothing more: no audit goes out while the agent is shown.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(bodies_with(true).empty()) << "the goal was audited behind the agent's conversation";
  EXPECT_EQ(pane->screen().find("Checking goal"), std::string::npos) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Looking around the code")) << pane->screen();
  EXPECT_EQ(pane->screen().find("goal step done"), std::string::npos) << "sealed into the agent's view\n"
                                                                        << pane->screen();

  back_to_main_through_footer(*pane, "Message count the files");
  ASSERT_TRUE(pane->wait_for("goal step done")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_TRUE(bodies_with(true).empty()) << "coming back is no turn's end";
  EXPECT_EQ(pane->screen().find("Goal complete"), std::string::npos) << pane->screen();

  ask(*pane, "one more thing");
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Goal complete: shipped")) << pane->screen();
  const auto audits = bodies_with(true);
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_NE(audits[0].find("second answer"), std::string::npos) << audits[0].substr(0, 4000);
  EXPECT_EQ(bodies_with(false).size(), 2u);
  leave_cleanly(*pane);
}

// Ctrl+B while the model's turn waits on a sub-agent: the agent goes on in the background, the
// turn goes on with the model, and the tasks dialog opens on the agent.
TEST_F(TuiTasksE2e, CtrlBSendsTheSubAgentTheTurnWaitsOnToTheBackground) {
  TuiWorld world(waiting_agent_turn("survey"));
  auto pane = backgrounded_waiting_agent(world);
  ASSERT_TRUE(pane);
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a survey")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Carrying on meanwhile.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // Nothing left waiting on the turn: Ctrl+B is the cursor's again, and the dialog stays shut.
  pane->type("ab");
  pane->keys({"C-b", "x"});
  ASSERT_TRUE(pane->wait_until([](const std::string& s) { return composer_holds(s, "axb"); })) << pane->screen();
  EXPECT_EQ(pane->screen().find(" Background tasks \u2500"), std::string::npos) << pane->screen();
  pane->keys({"End", "BSpace", "BSpace", "BSpace"});
  leave_cleanly(*pane);
}

// An agent's description the model wrote over two lines keeps its words apart in the one-row
// title of the agent's details: the line break shows as a space, the spaces as written.
TEST_F(TuiTasksE2e, AnAgentsDescriptionOverTwoLinesIsTitledOnOneRow) {
  TuiWorld world(waiting_agent_turn("Check   the\nfiles"));
  auto pane = backgrounded_waiting_agent(world);
  ASSERT_TRUE(pane);
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a Check   the files")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

// Ctrl+B while the model's shell command runs in the foreground: the command goes on in the
// background (its process lives on) and the tasks dialog opens on it, while the turn goes on at
// once with a result that names the task. There x stops it.
TEST_F(TuiTasksE2e, CtrlBMovesTheRunningShellCommandToTheBackgroundAndTheTurnGoesOn) {
  const std::string seconds = "32." + std::to_string(::getpid());
  const std::string command = "echo begun-$((3*3)); sleep " + seconds + "; echo never";
  const std::string pattern = "slee[p] " + seconds;
  Script script;
  script.responses = {tool_use_response("toolu_sh", "Bash", {{"command", command}}),
                      text_response("Carrying on while it runs.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode screen", 120, 40);
  ask(*pane, "run the slow one");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("begun-9")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return !processes_matching(pattern).empty(); })) << "the command never started";
  EXPECT_EQ(world.server().requests().size(), 1u) << "the turn went on before the command ended";

  pane->keys({"C-b"});
  ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Command: " + command)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("x stop \u00b7 \u2190 close")) << pane->screen();
  // What it has printed so far is its output, while it runs and once it is stopped.
  ASSERT_TRUE(pane->wait_for("Showing 1 lines")) << pane->screen();
  EXPECT_EQ(pane->screen().find("(no output yet)"), std::string::npos) << pane->screen();
  ASSERT_TRUE(world.server().wait_for_requests(2, std::chrono::seconds(30))) << "the turn did not go on";
  const std::string result = tool_result_text(world.server().request_json(1), "toolu_sh");
  EXPECT_NE(result.find("shell-"), std::string::npos) << result;
  EXPECT_NE(result.find("moved this command to the background"), std::string::npos) << result;
  EXPECT_FALSE(processes_matching(pattern).empty()) << "moving the command to the background stopped it";

  pane->keys({"x"});
  ASSERT_TRUE(pane->wait_for("Status: killed")) << pane->screen();
  EXPECT_NE(pane->screen().find("Showing 1 lines"), std::string::npos) << pane->screen();
  EXPECT_TRUE(eventually([&] { return processes_matching(pattern).empty(); }, 10s))
      << "still running: " << processes_matching(pattern);
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Carrying on while it runs.")) << pane->screen();
  leave_cleanly(*pane);
}

// A Bash call the model makes with `run_in_background`: once allowed, the turn goes on at once with
// a result that names the task, the footer and the tasks dialog show the command running, and
// when it ends the model is told in a turn of its own, which the transcript shows.
TEST_F(TuiTasksE2e, ABashCallRunInTheBackgroundIsListedAndItsEndReachesTheModel) {
  const std::string seconds = "3." + std::to_string(::getpid());
  const std::string command = "echo begun-$((3*3)); sleep " + seconds + "; echo ended-$((4*5))";
  Script script;
  script.responses = {tool_use_response("toolu_bg", "Bash", {{"command", command}, {"run_in_background", true}}),
                      text_response("Started it in the background."), text_response("The slow one has ended.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode screen", 140, 40);
  ask(*pane, "run the slow one in the background");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Started it in the background.")) << pane->screen();
  ASSERT_TRUE(world.server().wait_for_requests(2, std::chrono::seconds(30)));
  const std::string result = tool_result_text(world.server().request_json(1), "toolu_bg");
  EXPECT_NE(result.find("running in the background as task shell-"), std::string::npos) << result;
  EXPECT_EQ(result.find("ended-20"), std::string::npos) << "the call waited for the command: " << result;
  ASSERT_TRUE(pane->wait_for("1 background task running")) << pane->screen();

  ask(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("begun-9")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();

  // The end reaches the model by itself: nobody types anything.
  ASSERT_TRUE(world.server().wait_for_requests(3, std::chrono::seconds(60))) << pane->screen();
  const std::string told = world.server().requests()[2].body;
  EXPECT_NE(told.find("<task-notification>"), std::string::npos) << told;
  EXPECT_NE(told.find("completed (exit code 0)"), std::string::npos) << told;
  EXPECT_NE(told.find("begun-9\\nended-20"), std::string::npos) << told;
  ASSERT_TRUE(pane->wait_for("completed (exit code 0)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("The slow one has ended.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 3u) << "the end was told more than once";
  leave_cleanly(*pane);
}

// The row offers Ctrl+B from the call's start, while the agent is still being set up (here its
// worktree, held back by a git that waits at `worktree add`): the key waits for the agent rather
// than moving the cursor, and sends it to the background once it runs.
TEST_F(TuiTasksE2e, CtrlBBeforeTheSubAgentHasStartedWaitsForIt) {
  Script script;
  script.responses = {tool_use_response("toolu_fg", "Agent",
                                        {{"description", "survey"}, {"prompt", "Survey the code."}, {"isolation", "worktree"}}),
                      text_response("Carrying on meanwhile.")};
  script.routes.push_back(waiting_worker("Surveying"));
  TuiWorld world(std::move(script));
  const std::string git = "git -C " + shell_quote(world.work().string()) + " -c user.email=t@t -c user.name=t ";
  std::ofstream(world.work() / "README.md") << "hello\n";
  shell_output(git + "add README.md && " + git + "commit -qm init");
  const auto bin = world.root() / "bin";
  const auto held = world.root() / "worktree-add-held";
  const auto gate = world.root() / "worktree-add-gate";
  std::filesystem::create_directories(bin);
  const std::string real_git = shell_output("command -v git");
  ASSERT_FALSE(real_git.empty());
  std::ofstream(bin / "git") << "#!/bin/sh\ncase \"$*\" in *\"worktree add\"*) touch " << shell_quote(held.string())
                             << "; while [ ! -e " << shell_quote(gate.string()) << " ]; do sleep 0.05; done;; esac\nexec "
                             << shell_quote(real_git.substr(0, real_git.find_last_not_of("\n") + 1)) << " \"$@\"\n";
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  auto pane = world.start("--ui-mode screen", 120, 40,
                          "PATH=" + shell_quote(bin.string() + ":" + (path ? path : "/usr/bin:/bin")));
  ask(*pane, "survey please");
  ASSERT_TRUE(pane->wait_for("run in background")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(held); })) << pane->screen();
  // Typed around the key: had Ctrl+B moved the cursor, the line would read "axb".
  pane->type("ab");
  pane->keys({"C-b"});
  pane->type("x");
  ASSERT_TRUE(pane->wait_until([](const std::string& s) { return composer_holds(s, "abx"); })) << pane->screen();
  EXPECT_EQ(pane->screen().find(" Background tasks \u2500"), std::string::npos) << pane->screen();
  std::ofstream(gate) << "go";
  ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a survey")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  pane->keys({"End", "BSpace", "BSpace", "BSpace"});
  ASSERT_TRUE(pane->wait_until([](const std::string& s) { return !composer_holds(s, "abx"); })) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Carrying on meanwhile.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
