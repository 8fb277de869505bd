// A running turn moved to the background through the real binary: Ctrl+Z, which an open permission
// question keeps to itself, hands the running turn to a job that runs in this terminal; the Agent
// View answers the turn's next question, the turn finishes there, the terminal outlives the supervisor's idle sweep, and attach
// brings the session back. /bg with a follow-up while a turn runs leaves that follow-up to a worker;
// stopping the job from the view ends its turn. Prompts queued with pasted images go with the job
// and come back from it with their images; those held after an interrupt go with an idle session.
// A shell command queued behind the turn stays in this terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/tui/tui_jobs.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The job folders under the config folder's jobs/; the supervisor an interactive session starts
// keeps its own log there, which is no job.
std::vector<std::string> job_folders(const std::filesystem::path& config_dir) {
  std::vector<std::string> made;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(config_dir / "jobs", ec)) {
    if (e.path().filename() != "supervisor") made.push_back(e.path().filename().string());
  }
  return made;
}

class TuiDetach : public TuiJobsTest {
 protected:
  static std::string job_on_screen(const std::string& screen) {
    std::smatch m;
    if (!std::regex_search(screen, m, std::regex("backgrounded running session as (bg-[0-9a-f]+)"))) return "";
    return m[1];
  }

  // The job an idle session was handed to, as the Agent View's status line names it.
  static std::string idle_job_on_screen(const std::string& screen) {
    std::smatch m;
    if (!std::regex_search(screen, m, std::regex("backgrounded session as (bg-[0-9a-f]+)"))) return "";
    return m[1];
  }

  // A running turn handed to a job with Ctrl+Z, attached again and then interrupted: the terminal
  // shows that job's session, idle, attached to the job. Empty when a step never showed.
  std::string attach_back_an_interrupted_turn(TmuxPane& pane) {
    pane.keys({"C-z"});
    if (!pane.wait_for("backgrounded running session as bg-")) return "";
    const std::string id = job_on_screen(pane.screen());
    if (id.empty() || !select_row(pane, state(id)["name"].get<std::string>())) return "";
    pane.keys({"Enter"});
    if (!pane.wait_for("Attached background job " + id) || !pane.wait_gone(" Agent View ")) return "";
    pane.keys({"Escape"});
    if (!wait_until_idle(pane)) return "";
    return id;
  }

  // Ctrl+C twice, the Agent View's own confirmation between them.
  static bool leave_agent_view(TmuxPane& pane) {
    pane.keys({"C-c"});
    if (!pane.wait_for("press Ctrl+C again within 2s to exit Agent View")) return false;
    pane.keys({"C-c"});
    return true;
  }

  // A world whose model answers the first prompt with words and then never ends, and a terminal
  // whose turn is showing them; null when they never showed.
  std::unique_ptr<TmuxPane> start_turn_that_never_ends() {
    Script script;
    ScriptedResponse hang = text_response("still thinking");
    hang.hang = true;
    script.responses = {hang};
    world_ = std::make_unique<TuiWorld>(script);
    auto pane = world_->start("", 120, 30);
    ask(*pane, "think forever please");
    if (!pane->wait_for("still thinking")) {
      ADD_FAILURE() << pane->screen();
      return nullptr;
    }
    return pane;
  }

  // A world whose model runs a command that waits for the file `go`, with the prompt "look at"
  // and one pasted image queued behind it; `after` answer the turns that follow. Null when the
  // screen never showed the prompt queued.
  std::unique_ptr<TmuxPane> command_with_an_image_queued_behind(std::vector<ScriptedResponse> after) {
    Script script;
    script.responses = {
        tool_use_response("toolu_1", "Bash", {{"command", "while [ ! -f go ]; do sleep 0.1; done; echo released"}})};
    for (auto& r : after) script.responses.push_back(std::move(r));
    world_ = std::make_unique<TuiWorld>(script);
    const auto shot = world_->work() / "dot.bmp";
    write_one_pixel_bitmap(shot);
    auto pane = world_->start("", 120, 30);
    ask(*pane, "wait for the go file");
    pane->wait_for("Allow Bash?");
    pane->keys({"Enter"});
    pane->wait_gone("Allow Bash?");
    pane->type("look at ");
    pane->paste("'" + shot.string() + "'");
    pane->wait_for("look at [Image #1]");
    pane->keys({"Enter"});
    if (!pane->wait_for("1 queued message")) {
      ADD_FAILURE() << pane->screen();
      return nullptr;
    }
    return pane;
  }

  // The PNG images in a request's body.
  static std::size_t pngs(const std::string& body) {
    std::size_t n = 0;
    for (std::size_t at = body.find("\"iVBORw0K"); at != std::string::npos; at = body.find("\"iVBORw0K", at + 1)) ++n;
    return n;
  }
};

TEST_F(TuiDetach, CtrlZHandsTheRunningTurnToAJobTheAgentViewAnswersAndAttachBringsBack) {
  auto held = std::make_shared<std::atomic<bool>>(true);
  ScriptedResponse second = tool_use_response("toolu_1", "Bash", {{"command", "echo detached > detached.txt"}});
  second.hold_while = [held] { return held->load(); };
  Script script;
  script.responses = {tool_use_response("toolu_0", "Bash", {{"command", "echo first > first.txt"}}), second,
                      text_response("the file is written")};
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("", 120, 30);
  ask(*pane, "write the detached file");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  const pid_t terminal = world_->pid();

  // While a question is open, Ctrl+Z is the question's key like any other: nothing moves.
  pane->keys({"C-z"});
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(pane->screen().find("Allow Bash?"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("backgrounded running session"), std::string::npos) << pane->screen();
  EXPECT_EQ(job_folders(world_->config_dir()), std::vector<std::string>{}) << "a job was made";
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Allow Bash?")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return world_->server().requests().size() >= 2; }));

  // Ctrl+Z while the turn runs: the turn goes to a job, where its next question waits; the
  // interface shows the Agent View.
  pane->keys({"C-z"});
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  held->store(false);
  ASSERT_TRUE(wait_for_status(id, "needs_input")) << state(id).dump(2);
  json s = state(id);
  EXPECT_EQ(s["pid"].get<pid_t>(), terminal);
  EXPECT_FALSE(s.contains("ipcPort"));
  EXPECT_EQ(s["pendingPermission"]["tool"], "Bash");
  const std::string session = s["sessionId"];
  // With no text of its own the job is the session's: named after it, and continuing it.
  EXPECT_EQ(s["prompt"], "Continue session " + session);
  EXPECT_EQ(s["name"], "session " + session.substr(session.size() - 8));
  EXPECT_FALSE(std::filesystem::exists(world_->work() / "detached.txt"));

  // Another terminal cannot take the running session over, nor answer its question.
  auto attach_elsewhere = tavik({"attach", id});
  EXPECT_NE(attach_elsewhere.exit_code, 0);
  EXPECT_NE(attach_elsewhere.err.find("is running in another terminal"), std::string::npos) << attach_elsewhere.err;
  auto permit_elsewhere = tavik({"permit", id, "1"});
  EXPECT_NE(permit_elsewhere.exit_code, 0);
  EXPECT_NE(permit_elsewhere.err.find("background job " + id + " has no live IPC endpoint"), std::string::npos)
      << permit_elsewhere.err;

  // "1" in the view answers it; the turn runs the command and ends, the job idle in this terminal.
  ASSERT_TRUE(pane->wait_for("\u25be Needs input")) << pane->screen();
  pane->keys({"1"});
  ASSERT_TRUE(pane->wait_for("answered permission option 1 for " + id)) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "idle")) << state(id).dump(2);
  EXPECT_EQ(read_text_file(world_->work() / "detached.txt"), "detached\n");
  s = state(id);
  // The turn's newest progress line: its answer.
  EXPECT_EQ(s["summary"], "responding: the file is written");
  EXPECT_EQ(s["pid"].get<pid_t>(), terminal);
  EXPECT_EQ(s["sessionId"], session);
  // The event follows the record's change; the view's note that it sent the answer and the turn's
  // record of it may come in either order.
  for (int i = 0; i < 600 && events(id).find("detached_turn_completed") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  std::vector<std::string> kinds = event_kinds(id);
  const auto sent = std::find(kinds.begin(), kinds.end(), "permission_answer_sent");
  ASSERT_NE(sent, kinds.end());
  kinds.erase(sent);
  EXPECT_EQ(kinds, (std::vector<std::string>{"created", "session_detached_running", "permission_requested",
                                             "permission_answered_detached", "detached_turn_completed"}));

  // An hour later the supervisor's idle sweep lets go of the job, and never of this terminal.
  // Every event the terminal still appends touches the record, so it is aged again until the
  // sweep (once a second while the view holds its lease) has let go.
  world_->server().push(text_response("woken"));
  auto woken = tavik({"--bg", "another job to wake the supervisor"});
  ASSERT_EQ(woken.exit_code, 0) << woken.err;
  ASSERT_TRUE(wait_for_state(id, [&](const json& j) {
    if (!j.contains("pid")) return true;
    if (j.value("updatedAtMs", std::uint64_t{0}) != 1) (void)age_job(id);
    return false;
  })) << state(id).dump(2);
  EXPECT_EQ(::kill(terminal, 0), 0);
  EXPECT_EQ(state(id)["status"], "idle");

  // Enter on its row attaches: the session's conversation is back in this terminal.
  ASSERT_TRUE(select_row(*pane, "session " + session.substr(session.size() - 8))) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("the file is written")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  send_back(*pane, id);
  leave_cleanly(*pane);
}

// Ctrl+Z while the running turn waits on a foreground agent would cut the agent off from the turn
// that waits for it: the interface says so and detaches nothing; the turn and its agent go on.
TEST_F(TuiDetach, CtrlZWhileAForegroundAgentRunsSaysWhyAndDetachesNothing) {
  constexpr const char* kWorkerNotes = "Agent threads always have their cwd reset between bash calls";
  Script script;
  script.responses = {tool_use_response("toolu_scan", "Agent", {{"description", "scan"}, {"prompt", "Scan it."}})};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse scanning = text_response("scanning");
  scanning.hang = true;
  worker.responses = {scanning};
  script.routes.push_back(std::move(worker));
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("", 120, 30);
  ask(*pane, "scan the tree with an agent");
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : world_->server().requests())
      if (r.body.find(kWorkerNotes) != std::string::npos) return true;
    return false;
  }));
  pane->keys({"C-z"});
  ASSERT_TRUE(pane->wait_for(
      "Cannot open agents \u2014 1 background task(s) running. Use /bg to background explicitly."))
      << pane->screen();
  EXPECT_EQ(pane->screen().find(" Agent View "), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("backgrounded running session"), std::string::npos) << pane->screen();
  EXPECT_EQ(job_folders(world_->config_dir()), std::vector<std::string>{}) << "a job was made";
  // The turn still runs here, waiting on its agent (its footer row, named by the agent's task,
  // says what it last said): Esc ends it in this terminal.
  {
    const std::string screen = pane->screen();
    const std::size_t row = screen.find("@scan  ");
    ASSERT_NE(row, std::string::npos) << screen;
    const std::string line = screen.substr(row, screen.find('\n', row) - row);
    EXPECT_NE(line.find(" (running)"), std::string::npos) << screen;
  }
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Interrupted by user")) << pane->screen();
  leave_cleanly(*pane);
}

// An agent already sent to the background waits for no turn: Ctrl+Z while it and the turn that
// started it run hands the turn to a job as usual.
TEST_F(TuiDetach, CtrlZWhileOnlyABackgroundAgentRunsDetachesTheTurn) {
  constexpr const char* kWorkerNotes = "Agent threads always have their cwd reset between bash calls";
  ScriptedResponse pondering = text_response("pondering the scan");
  pondering.hang = true;
  Script script;
  script.responses = {tool_use_response("toolu_scan", "Agent",
                                        {{"description", "scan"}, {"prompt", "Scan it."}, {"run_in_background", true}}),
                      pondering};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse scanning = text_response("scanning");
  scanning.hang = true;
  worker.responses = {scanning};
  script.routes.push_back(std::move(worker));
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("", 120, 30);
  const pid_t terminal = world_->pid();
  ask(*pane, "scan the tree in the background");
  // The agent has asked its model, and the turn its second question (the one left hanging).
  ASSERT_TRUE(eventually([&] {
    const auto requests = world_->server().requests();
    const auto agent = std::count_if(requests.begin(), requests.end(),
                                     [&](const auto& r) { return r.body.find(kWorkerNotes) != std::string::npos; });
    return agent == 1 && requests.size() >= 3;
  }));
  ASSERT_TRUE(pane->wait_for("pondering the scan")) << pane->screen();
  pane->keys({"C-z"});
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Cannot open agents"), std::string::npos) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  const json s = state(id);
  EXPECT_EQ(s["status"], "running") << s.dump(2);
  EXPECT_EQ(s["pid"].get<pid_t>(), terminal);
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  leave_cleanly(*pane);
}

// Enter on the row of a job whose turn still runs here takes the turn back: the question it waits
// on is asked again in this terminal, answering it reaches the turn, and the rest of its output
// streams in here. The job is the attached session's again and names no worker.
TEST_F(TuiDetach, AttachingAJobWhoseTurnRunsHereBringsTheTurnAndItsQuestionBack) {
  // The model's call comes once the turn runs as a job, so its question is asked there.
  auto held = std::make_shared<std::atomic<bool>>(true);
  ScriptedResponse call = tool_use_response("toolu_1", "Bash", {{"command", "echo adopted > adopted.txt"}});
  call.hold_while = [held] { return held->load(); };
  Script script;
  script.responses = {call, text_response("the adopted file is written")};
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("", 120, 30);
  ask(*pane, "write the adopted file");
  ASSERT_TRUE(eventually([&] { return !world_->server().requests().empty(); }));
  const pid_t terminal = world_->pid();
  pane->keys({"C-z"});
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  held->store(false);
  ASSERT_TRUE(wait_for_status(id, "needs_input")) << state(id).dump(2);
  const std::string name = state(id)["name"];
  ASSERT_TRUE(pane->wait_gone("Allow Bash?")) << pane->screen();

  ASSERT_TRUE(select_row(*pane, name)) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Attached background job " + id + " (" + name + ")")) << pane->screen();
  EXPECT_NE(pane->screen().find("Recap from agent view: needs_input \u2014 needs input:"), std::string::npos)
      << pane->screen();
  // The conversation so far is on screen, and the turn's question is asked here again.
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  EXPECT_NE(pane->screen().find("write the adopted file"), std::string::npos) << pane->screen();
  json s = state(id);
  EXPECT_EQ(s["status"], "idle");
  for (const char* gone : {"pid", "pidStartTicks", "ipcPort", "ipcToken", "pendingPermission", "pendingPrompt"})
    EXPECT_FALSE(s.contains(gone)) << gone << "\n" << s.dump(2);
  EXPECT_FALSE(std::filesystem::exists(world_->work() / "adopted.txt"));

  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("the adopted file is written")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(read_text_file(world_->work() / "adopted.txt"), "adopted\n");
  EXPECT_EQ(::kill(terminal, 0), 0);
  // The turn ended in the front: the job keeps what the attach made of it, with nothing after.
  s = state(id);
  EXPECT_EQ(s["status"], "idle");
  EXPECT_FALSE(s.contains("pid")) << s.dump(2);
  EXPECT_EQ(s["sessionId"], state(id)["sessionId"]);
  EXPECT_EQ(event_kinds(id),
            (std::vector<std::string>{"created", "session_detached_running", "permission_requested", "detached_idle"}));
  EXPECT_EQ(world_->server().requests().size(), 2u);
  send_back(*pane, id);
  leave_cleanly(*pane);
}

// In a session taken over from a job, Ctrl+C and Ctrl+D on an empty composer send it back to that
// job: its running turn is not stopped but goes on there.
TEST_F(TuiDetach, CtrlCOrCtrlDOnAnEmptyComposerSendsAnAttachedSessionBackToItsJob) {
  auto pane = start_turn_that_never_ends();
  ASSERT_TRUE(pane) << "the turn never showed its first words";
  const pid_t terminal = world_->pid();
  pane->keys({"C-z"});
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  const std::string name = state(id)["name"];
  ASSERT_TRUE(select_row(*pane, name)) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Attached background job " + id)) << pane->screen();
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();

  for (const char* key : {"C-c", "C-d"}) {
    SCOPED_TRACE(key);
    pane->keys({key});
    ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("backgrounded running session as " + id)) << pane->screen();
    const json s = state(id);
    EXPECT_EQ(s["status"], "running") << s.dump(2);
    EXPECT_EQ(s["pid"].get<pid_t>(), terminal) << s.dump(2);
    EXPECT_EQ(event_kinds(id).back(), "session_detached_running");
    if (std::string(key) == "C-d") break;
    ASSERT_TRUE(select_row(*pane, name)) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("still thinking")) << pane->screen();
  }
  // The fresh session left is no job's: /stop has nothing to stop, and the job's turn runs on.
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "/stop");
  ASSERT_TRUE(pane->wait_for("/stop only stops an attached background job")) << pane->screen();
  EXPECT_EQ(state(id)["status"], "running") << state(id).dump(2);
  leave_cleanly(*pane);
}

// A turn taken back while its command runs goes on in the front: the command's end and the
// model's answer reach this terminal, and a follow-up given to /bg goes to that turn here, as a
// prompt typed while it runs does, instead of to a worker.
TEST_F(TuiDetach, ATurnTakenBackMidCommandFinishesHereAndItsFollowUpRunsHere) {
  Script script;
  script.responses = {
      tool_use_response("toolu_1", "Bash", {{"command", "while [ ! -f go ]; do sleep 0.1; done; echo released"}}),
      text_response("the command was released")};
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("", 120, 30);
  ask(*pane, "wait for the go file");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Allow Bash?")) << pane->screen();
  submit(*pane, "/bg then summarise it");
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  EXPECT_EQ(state(id)["pendingPrompt"], "then summarise it");

  ASSERT_TRUE(select_row(*pane, "then summarise it")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Attached background job " + id)) << pane->screen();
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  json s = state(id);
  EXPECT_EQ(s["status"], "idle");
  EXPECT_FALSE(s.contains("pid")) << s.dump(2);
  EXPECT_FALSE(s.contains("pendingPrompt")) << s.dump(2);
  EXPECT_EQ(world_->server().requests().size(), 1u);

  std::ofstream(world_->work() / "go").close();
  ASSERT_TRUE(pane->wait_for("the command was released")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The screen is the one left, caught up: the prompt, and the command with what it printed.
  EXPECT_NE(pane->screen().find("wait for the go file"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("\u23bf released"), std::string::npos) << pane->screen();
  ASSERT_EQ(world_->server().requests().size(), 2u);
  const std::string follow_up = world_->server().request_json(1).dump();
  EXPECT_NE(follow_up.find("then summarise it"), std::string::npos);
  EXPECT_NE(follow_up.find("released"), std::string::npos);
  s = state(id);
  EXPECT_EQ(s["status"], "idle");
  EXPECT_FALSE(s.contains("pid")) << s.dump(2);
  const auto kinds = event_kinds(id);
  EXPECT_EQ(kinds.back(), "detached_idle");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "queued_for_supervisor"), 0);
  send_back(*pane, id);
  leave_cleanly(*pane);
}

// A prompt queued with a pasted image behind a turn that is moved to a job keeps its image: the
// worker that runs the prompt after the turn sends the image with it, under the number it was
// pasted as, and the image is not sent twice.
TEST_F(TuiDetach, APromptQueuedWithAnImageReachesTheModelWithItFromTheJob) {
  auto pane = command_with_an_image_queued_behind({text_response("the command was released"),
                                                  text_response("a white dot")});
  ASSERT_TRUE(pane);
  submit(*pane, "/bg");
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  json s = state(id);
  EXPECT_EQ(s["pendingPrompt"], "look at [Image #1]") << s.dump(2);
  ASSERT_EQ(s["pendingPromptImages"].size(), 1u) << s.dump(2);
  EXPECT_EQ(s["pendingPromptImages"][0]["id"], 1);
  EXPECT_EQ(s["pendingPromptImages"][0]["mediaType"], "image/png");

  // The turn ends here, then a worker runs the queued prompt in the same session.
  std::ofstream(world_->work() / "go").close();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  EXPECT_FALSE(state(id).contains("pendingPromptImages")) << state(id).dump(2);
  ASSERT_EQ(world_->server().requests().size(), 3u);
  const std::string turn_end = world_->server().request_json(1).dump();
  EXPECT_EQ(pngs(turn_end), 0u) << turn_end.substr(0, 3000);
  const json worker_request = world_->server().request_json(2);
  EXPECT_NE(last_user_text(worker_request).find("look at [Image #1]"), std::string::npos) << worker_request.dump();
  EXPECT_EQ(pngs(worker_request.dump()), 1u) << worker_request.dump().substr(0, 3000);
  // The stored prompt names its image as it was pasted, so a continued session shows it so.
  std::string stored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(world_->config_dir() / "projects"))
    if (e.path().extension() == ".jsonl") stored += read_text_file(e.path());
  EXPECT_NE(stored.find("\"imagePasteIds\":[1]"), std::string::npos) << stored.substr(0, 4000);

  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

// Taken back before its turn ends, the job gives the queued prompt back with its image: the turn,
// finishing here, sends the two together.
TEST_F(TuiDetach, APromptQueuedWithAnImageComesBackWithItWhenTheTurnIsTakenBack) {
  auto pane = command_with_an_image_queued_behind({text_response("the command was released")});
  ASSERT_TRUE(pane);
  submit(*pane, "/bg then describe it");
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  EXPECT_EQ(state(id)["pendingPromptImages"].size(), 1u) << state(id).dump(2);

  ASSERT_TRUE(select_row(*pane, "then describe it")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Attached background job " + id)) << pane->screen();
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  EXPECT_FALSE(state(id).contains("pendingPromptImages")) << state(id).dump(2);

  std::ofstream(world_->work() / "go").close();
  ASSERT_TRUE(pane->wait_for("the command was released")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_EQ(world_->server().requests().size(), 2u);
  const std::string follow_up = world_->server().request_json(1).dump();
  EXPECT_NE(follow_up.find("look at [Image #1]"), std::string::npos) << follow_up.substr(0, 3000);
  EXPECT_EQ(pngs(follow_up), 1u) << follow_up.substr(0, 3000);
  send_back(*pane, id);
  leave_cleanly(*pane);
}

// Prompts held in the queue after an interrupt go with an idle session moved to a job: the
// fresh session would otherwise drop them. The job runs them next, with their images.
TEST_F(TuiDetach, PromptsHeldAfterAnInterruptGoWithTheIdleSessionToItsJob) {
  auto pane = command_with_an_image_queued_behind({text_response("a white dot")});
  ASSERT_TRUE(pane);
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Interrupted by user")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  ASSERT_NE(pane->screen().find("look at [Image #1]"), std::string::npos) << pane->screen();
  submit(*pane, "/bg");
  ASSERT_TRUE(pane->wait_for("backgrounded session as bg-")) << pane->screen();
  std::smatch m;
  const std::string screen = pane->screen();
  ASSERT_TRUE(std::regex_search(screen, m, std::regex("backgrounded session as (bg-[0-9a-f]+)"))) << screen;
  const std::string id = m[1];
  EXPECT_NE(screen.find("and queued final prompt"), std::string::npos) << screen;

  // A worker takes the held prompt up in the same session and sends the image along.
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  ASSERT_EQ(world_->server().requests().size(), 2u);
  const json worker_request = world_->server().request_json(1);
  EXPECT_NE(last_user_text(worker_request).find("look at [Image #1]"), std::string::npos) << worker_request.dump();
  EXPECT_NE(worker_request.dump().find("wait for the go file"), std::string::npos);
  EXPECT_EQ(pngs(worker_request.dump()), 1u) << worker_request.dump().substr(0, 3000);

  // Nothing of the old session waits in the fresh one.
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("queued message"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// A shell command typed behind a running turn is the user's own, for this terminal: moved to a job
// with the turn, only the prompt queued beside it goes along, while the command stays in the fresh
// session's queue, held, and runs nowhere until Up takes it back in bash mode and Enter runs it here.
TEST_F(TuiDetach, AShellCommandQueuedBehindADetachedTurnStaysHereHeld) {
  Script script;
  script.responses = {
      tool_use_response("toolu_1", "Bash", {{"command", "while [ ! -f go ]; do sleep 0.1; done; echo released"}}),
      text_response("the command was released"), text_response("described it")};
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("", 120, 30);
  ask(*pane, "wait for the go file");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Allow Bash?")) << pane->screen();
  const std::string command = "echo here > here.txt";
  pane->keys({"!"});
  ASSERT_TRUE(pane->wait_for("! ")) << pane->screen();
  pane->type(command);
  ASSERT_TRUE(pane->wait_for("! " + command)) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("!" + command)) << pane->screen();
  submit(*pane, "describe it");
  ASSERT_TRUE(pane->wait_for("2 queued messages")) << pane->screen();

  submit(*pane, "/bg");
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  EXPECT_EQ(state(id)["pendingPrompt"], "describe it") << state(id).dump(2);

  // The turn ends here and a worker runs the prompt; the command went to neither.
  std::ofstream(world_->work() / "go").close();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  ASSERT_EQ(world_->server().requests().size(), 3u);
  const json worker_request = world_->server().request_json(2);
  EXPECT_NE(last_user_text(worker_request).find("describe it"), std::string::npos) << worker_request.dump();
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(world_->server().request_json(i).dump().find("here.txt"), std::string::npos) << i;
  EXPECT_FALSE(std::filesystem::exists(world_->work() / "here.txt"));

  // Back to the session (Esc would hand it, queue and all, to a job of its own).
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  EXPECT_NE(pane->screen().find("!" + command), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("describe it"), std::string::npos) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world_->work() / "here.txt")) << "a held command ran on its own";

  // A fresh session that holds only the queued command is no conversation: leaving the view over
  // it with Ctrl+C twice makes no job of it, and the command stays queued here.
  submit(*pane, "/agent-view");
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_TRUE(leave_agent_view(*pane)) << pane->screen();
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  EXPECT_EQ(job_folders(world_->config_dir()), std::vector<std::string>{id});
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  EXPECT_NE(pane->screen().find("!" + command), std::string::npos) << pane->screen();

  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("! " + command)) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("Press up to edit queued messages")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(world_->work() / "here.txt"); }, 10s))
      << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(read_text_file(world_->work() / "here.txt"), "here\n");
  EXPECT_EQ(world_->server().requests().size(), 3u);
  leave_cleanly(*pane);
}

// Shift+Enter on the Agent View's dispatch line makes a job for a fresh session and runs the
// prompt here as that session's own turn, no worker taking it; /bg afterwards hands that same job
// back to the background. A prompt under four characters is refused and makes no job.
TEST_F(TuiDetach, ShiftEnterOnTheDispatchLineRunsTheNewJobsPromptHereAttached) {
  Script script;
  script.responses = {text_response("the docs are read")};
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  const std::string shift_enter = "\x1b[13;2u";  // as a terminal with the kitty keyboard protocol sends it
  pane->type("ab?");
  ASSERT_TRUE(pane->wait_for("ab?")) << pane->screen();
  pane->raw(shift_enter);
  ASSERT_TRUE(pane->wait_for("background prompt is too short")) << pane->screen();
  EXPECT_EQ(job_folders(world_->config_dir()), std::vector<std::string>{});

  pane->type("read the docs");
  ASSERT_TRUE(pane->wait_for("read the docs")) << pane->screen();
  pane->raw(shift_enter);
  std::string id;
  ASSERT_TRUE(pane->wait_until([&](const std::string& screen) {
    std::smatch m;
    if (!std::regex_search(screen, m, std::regex("Attached background job (bg-[0-9a-f]+)\\. Press /agent-view to return\\.")))
      return false;
    id = m[1];
    return true;
  })) << pane->screen();
  ASSERT_TRUE(pane->wait_for("the docs are read")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find(" Agent View "), std::string::npos) << pane->screen();

  json s = state(id);
  EXPECT_EQ(s["status"], "idle") << s.dump(2);
  EXPECT_EQ(s["prompt"], "read the docs");
  EXPECT_EQ(s["cwd"], world_->work().string());
  EXPECT_FALSE(s.contains("pid")) << s.dump(2);
  ASSERT_TRUE(s["sessionId"].is_string()) << s.dump(2);
  const std::string session = s["sessionId"];
  EXPECT_NE(events(id).find("\"sessionId\":\"" + session + "\""), std::string::npos) << events(id);
  EXPECT_EQ(event_kinds(id), (std::vector<std::string>{"created", "attached_session_created"}));
  ASSERT_EQ(world_->server().requests().size(), 1u);
  EXPECT_EQ(last_user_text(world_->server().request_json(0)), "read the docs");
  // The turn was the fresh session's: its transcript is the one the job names.
  bool transcript = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(world_->config_dir() / "projects"))
    transcript = transcript || e.path().filename() == session + ".jsonl";
  EXPECT_TRUE(transcript) << "no transcript for " << session;

  submit(*pane, "/bg");
  ASSERT_TRUE(pane->wait_for("backgrounded session as " + id)) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "idle")) << state(id).dump(2);
  EXPECT_EQ(state(id)["sessionId"], session);
  EXPECT_EQ(event_kinds(id).back(), "session_backgrounded_idle");
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiDetach, SlashBgWithAFollowUpWhileATurnRunsQueuesItForAWorker) {
  Script script;
  ScriptedResponse slow = text_response("the slow answer");
  slow.delay_before_head = 3s;
  script.responses = {slow, text_response("the follow-up answer")};
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("", 120, 30);
  ask(*pane, "take your time");
  ASSERT_TRUE(world_->server().wait_for_requests(1, 10s));
  submit(*pane, "/bg now check the logs");
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  EXPECT_EQ(state(id)["pendingPrompt"], "now check the logs");
  // The follow-up names the job and is its prompt.
  EXPECT_EQ(state(id)["name"], "now check the logs");
  EXPECT_EQ(state(id)["prompt"], "now check the logs");

  // The turn ends here, then a worker runs the follow-up in the same session.
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  const auto kinds = event_kinds(id);
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
            (std::vector<std::string>{"created", "session_detached_running", "reply_queued_for_detached_turn",
                                      "detached_followup_queued"}));
  ASSERT_TRUE(world_->server().wait_for_requests(2, 10s));
  const std::string follow_up = world_->server().request_json(1).dump();
  EXPECT_NE(follow_up.find("the slow answer"), std::string::npos);
  EXPECT_NE(follow_up.find("now check the logs"), std::string::npos);
  EXPECT_NE(state(id)["pid"].get<pid_t>(), world_->pid());

  // The interface went on in a fresh session.
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("take your time"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// The session's command-line choices go with the job it becomes, and the worker that later runs
// the job's follow-up works under them: it may write in the added directory without asking (the
// session is in acceptEdits mode) and thinks as little as the session's effort says.
TEST_F(TuiDetach, AWorkerRunsTheDetachedSessionsFollowUpWithItsLaunchSettings) {
  Script script;
  ScriptedResponse slow = text_response("the slow answer");
  slow.delay_before_head = 3s;
  script.responses = {slow};
  world_ = std::make_unique<TuiWorld>(script);
  const std::filesystem::path lib = world_->root() / "lib";
  std::filesystem::create_directories(lib);
  const std::filesystem::path note = lib / "from-worker.txt";
  world_->server().push(tool_use_response("toolu_w", "Write", {{"file_path", note.string()}, {"content", "kept\n"}}));
  world_->server().push(text_response("the note is written"));
  const std::filesystem::path settings = world_->root() / "job-settings.json";
  std::ofstream(settings) << "{}";
  const std::filesystem::path mcp = world_->root() / "job-mcp.json";
  std::ofstream(mcp) << R"({"mcpServers": {}})";
  auto pane = world_->start("--add-dir " + shell_quote(lib.string()) + " --settings " + shell_quote(settings.string()) +
                                " --mcp-config " + shell_quote(mcp.string()) +
                                " --strict-mcp-config --effort low --permission-mode acceptEdits",
                            120, 30);
  ask(*pane, "take your time");
  ASSERT_TRUE(world_->server().wait_for_requests(1, 10s));
  submit(*pane, "/bg now write the note");
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();

  const json runtime = state(id)["runtime"];
  EXPECT_EQ(runtime, (json{{"provider", "scripted"},
                           {"model", "verado-test"},
                           {"providerFormat", "riradidud"},
                           {"uiMode", "screen"},
                           {"effortLevel", "low"},
                           {"permissionMode", "acceptEdits"},
                           {"settings", {settings.string()}},
                           {"addDirs", {lib.string()}},
                           {"mcpConfigs", {mcp.string()}},
                           {"strictMcpConfig", true},
                           {"ruleVariables", json::object()}}))
      << runtime.dump(2);

  // Without the added directory the worker's write would wait on a question and the job would
  // never succeed.
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  EXPECT_NE(state(id)["pid"].get<pid_t>(), world_->pid());
  EXPECT_EQ(read_text_file(note), "kept\n");
  ASSERT_GE(world_->server().requests().size(), 3u);
  const json worker_request = world_->server().request_json(1);
  EXPECT_NE(last_user_text(worker_request).find("now write the note"), std::string::npos) << worker_request.dump();
  EXPECT_EQ(worker_request["max_tokens"], 16000) << worker_request.dump();
  EXPECT_EQ(worker_request["thinking"], (json{{"type", "enabled"}, {"budget_tokens", 4096}})) << worker_request.dump();

  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiDetach, StoppingTheJobEndsItsTurnInTheTerminal) {
  auto pane = start_turn_that_never_ends();
  ASSERT_TRUE(pane) << "the turn never showed its first words";
  pane->keys({"C-z"});
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  ASSERT_TRUE(select_row(*pane, state(id)["name"].get<std::string>())) << pane->screen();
  pane->keys({"C-x"});
  ASSERT_TRUE(pane->wait_for("stopped " + id)) << pane->screen();
  // The turn is ended here; the job stays stopped and no longer names this terminal.
  ASSERT_TRUE(wait_for_state(id, [](const json& j) { return !j.contains("pid"); })) << state(id).dump(2);
  EXPECT_EQ(state(id)["status"], "stopped");
  for (int i = 0; i < 100 && events(id).find("detached_turn_failed") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  const auto kinds = event_kinds(id);
  EXPECT_EQ(kinds.back(), "detached_turn_failed");
  EXPECT_EQ(::kill(world_->pid(), 0), 0);
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

// Ctrl+C twice in an Agent View opened over a running turn hands that turn to a job, as Ctrl+Z
// does, instead of leaving it behind the closed view.
TEST_F(TuiDetach, CtrlCTwiceInTheAgentViewHandsTheRunningTurnToAJob) {
  auto pane = start_turn_that_never_ends();
  ASSERT_TRUE(pane) << "the turn never showed its first words";
  submit(*pane, "/agent-view");
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->keys({"C-c"});
  ASSERT_TRUE(pane->wait_for("press Ctrl+C again within 2s to exit Agent View")) << pane->screen();
  pane->keys({"C-c"});
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  const json s = state(id);
  EXPECT_EQ(s["status"], "running") << s.dump(2);
  EXPECT_EQ(s["pid"].get<pid_t>(), world_->pid()) << s.dump(2);
  EXPECT_EQ(event_kinds(id).back(), "session_detached_running");
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("still thinking"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// A job the user stopped from its attached session still holds that session: leaving the Agent
// View with Ctrl+C twice hands the session back to it, idle, rather than making a second job of
// the same conversation.
TEST_F(TuiDetach, LeavingTheAgentViewAfterStopHandsTheSessionBackToTheStoppedJob) {
  auto pane = start_turn_that_never_ends();
  ASSERT_TRUE(pane) << "the turn never showed its first words";
  const std::string stopped = attach_back_an_interrupted_turn(*pane);
  ASSERT_FALSE(stopped.empty()) << pane->screen();
  submit(*pane, "/stop");
  ASSERT_TRUE(pane->wait_for("stopped " + stopped)) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_EQ(state(stopped)["status"], "stopped") << state(stopped).dump(2);
  const auto jobs_before = job_folders(world_->config_dir());

  ASSERT_TRUE(leave_agent_view(*pane)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("backgrounded session as bg-")) << pane->screen();
  EXPECT_EQ(idle_job_on_screen(pane->screen()), stopped) << pane->screen();
  const json back = state(stopped);
  EXPECT_EQ(back["status"], "idle") << back.dump(2);
  EXPECT_FALSE(back.contains("completedAtMs")) << back.dump(2);
  EXPECT_EQ(event_kinds(stopped).back(), "session_backgrounded_idle") << events(stopped);
  EXPECT_EQ(job_folders(world_->config_dir()), jobs_before) << "a second job was made for the session";
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  leave_cleanly(*pane);
}

// Ctrl+Z opens the Agent View without detaching while another job holds the attached session;
// leaving that view with Ctrl+C twice then only closes it. The other job is left as it was, and
// the terminal keeps the session.
// While another job of the same session holds it, Ctrl+Z (or Ctrl+C on the empty composer) in a
// session taken over from a job opens the Agent View over it and detaches nothing. Leaving the
// view with Ctrl+C twice then hands the session back to the job it was taken from, leaves the
// other job as it was, and the terminal can be left from the fresh session: the view does not open
// again and again over the same attached session.
TEST_F(TuiDetach, LeavingAViewOpenedOverAnotherJobOfTheSessionHandsItBackToItsOwnJobOnly) {
  for (const char* opener : {"C-z", "C-c"}) {
    SCOPED_TRACE(opener);
    if (world_) end_processes_under(world_->config_dir());  // the supervisor of the case before
    auto pane = start_turn_that_never_ends();
    ASSERT_TRUE(pane) << "the turn never showed its first words";
    const std::string attached = attach_back_an_interrupted_turn(*pane);
    ASSERT_FALSE(attached.empty()) << pane->screen();
    // Another job of the same session, newer than the attached one, resting without a worker.
    json other = state(attached);
    const std::string other_id = "bg-0000000000ee";
    other["jobId"] = other_id;
    other["name"] = "the other holder";
    other["status"] = "idle";
    for (const char* field : {"pid", "pidStartTicks", "ipcPort", "ipcToken", "pendingPrompt", "pendingPermission"})
      other.erase(field);
    other["updatedAtMs"] = other["updatedAtMs"].get<std::uint64_t>() + 60000;
    const auto other_dir = world_->config_dir() / "jobs" / other_id;
    std::filesystem::create_directories(other_dir);
    std::ofstream(other_dir / "state.json") << other.dump(2);
    const std::string session = state(attached)["sessionId"];

    pane->keys({opener});
    ASSERT_TRUE(pane->wait_for("the other holder")) << pane->screen();
    ASSERT_EQ(pane->screen().find("backgrounded"), std::string::npos) << pane->screen();
    EXPECT_EQ(state(other_id), other);
    ASSERT_TRUE(leave_agent_view(*pane)) << pane->screen();
    ASSERT_TRUE(pane->wait_for("backgrounded session as " + attached)) << pane->screen();
    EXPECT_EQ(state(other_id), other);
    EXPECT_TRUE(events(other_id).empty()) << events(other_id);
    json s = state(attached);
    EXPECT_EQ(s["status"], "idle") << s.dump(2);
    EXPECT_EQ(s["sessionId"], session);
    EXPECT_EQ(event_kinds(attached).back(), "session_backgrounded_idle");
    EXPECT_EQ(job_folders(world_->config_dir()).size(), 2u);
    // The fresh session is no job's: the view closes, and Ctrl+C twice leaves the program.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
    EXPECT_EQ(pane->screen().find("still thinking"), std::string::npos) << pane->screen();
    leave_cleanly(*pane);
  }
}

TEST_F(TuiDetach, LeavingTheInterfaceRecordsTheTurnsItStillRanAsFailed) {
  auto pane = start_turn_that_never_ends();
  ASSERT_TRUE(pane) << "the turn never showed its first words";
  pane->keys({"C-z"});
  ASSERT_TRUE(pane->wait_for("backgrounded running session as bg-")) << pane->screen();
  const std::string id = job_on_screen(pane->screen());
  ASSERT_FALSE(id.empty()) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  EXPECT_NE(pane->screen().find("background job " + id + " ended with this terminal"), std::string::npos)
      << pane->screen();
  const json s = state(id);
  EXPECT_EQ(s["status"], "failed");
  EXPECT_EQ(s["error"], "the terminal running this turn closed before it ended");
  EXPECT_FALSE(s.contains("pid"));
}

}  // namespace
}  // namespace tavik::testing
