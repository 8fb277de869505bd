// An interactive session handed to the background with /bg, continued there by a reply, warmed in
// a worker from the Agent View, and opened again in the terminal with `tavik attach`.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/tui/tui_jobs.hpp"
#include "support/shell_run.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using TuiBackground = TuiJobsTest;

// The id of the job that the Agent View's status line says a session was handed to ("" when it
// says none); `queued`: with the follow-up queued.
std::string backgrounded_job(TmuxPane& pane, bool queued = false) {
  std::string id;
  const std::regex line(std::string("backgrounded session as (bg-[0-9a-f]+)") + (queued ? " and queued final prompt" : ""));
  const bool shown = pane.wait_until([&](const std::string& screen) {
    std::smatch m;
    if (!std::regex_search(screen, m, line)) return false;
    id = m[1];
    return true;
  });
  return shown ? id : std::string();
}

// One prompt answered in a fresh session, then /bg (with `follow_up`, when given): the session
// goes to a job and the interface goes on in a fresh session with the Agent View open, which is
// closed before the interface is left. The job's id, with the screen of the fresh session (empty
// when something failed).
std::pair<std::string, std::string> answer_then_background(TuiWorld& world, const std::string& follow_up = "") {
  auto pane = world.start("");
  ask(*pane, "hello there");
  if (!pane->wait_for("first answer from the model") || !wait_until_idle(*pane)) return {};
  submit(*pane, follow_up.empty() ? "/bg" : "/bg " + follow_up);
  const std::string id = backgrounded_job(*pane, !follow_up.empty());
  if (id.empty() || !pane->wait_for(" Agent View ")) return {};
  pane->keys({"Escape"});
  if (!pane->wait_gone(" Agent View ") || !wait_until_idle(*pane)) return {};
  const std::string screen = pane->screen();
  leave_cleanly(*pane);
  return {id, screen};
}

TEST_F(TuiBackground, SlashBgHandsTheSessionToAJobThatAReplyContinuesAndAttachOpensAgain) {
  Script script;
  script.responses = {text_response("first answer from the model"), text_response("answer to the reply"),
                      text_response("answer after attaching")};
  world_ = std::make_unique<TuiWorld>(script);
  const auto [id, screen] = answer_then_background(*world_);
  ASSERT_FALSE(id.empty());
  // The interface went on in a fresh session: the conversation is the job's now.
  EXPECT_EQ(screen.find("first answer from the model"), std::string::npos) << screen;
  json s = state(id);
  EXPECT_EQ(s["status"], "idle");
  ASSERT_TRUE(s.contains("sessionId"));
  const std::string session = s["sessionId"];
  EXPECT_NE(events(id).find("\"kind\":\"session_adopted\""), std::string::npos);

  // A reply continues the same session in a background worker.
  auto reply = tavik({"reply", id, "keep going please"});
  EXPECT_EQ(reply.exit_code, 0) << reply.err;
  ASSERT_TRUE(wait_for_state(id, [](const json& j) { return j.value("status", "") == "succeeded"; }))
      << state(id).dump(2);
  EXPECT_EQ(state(id)["sessionId"], session);
  ASSERT_TRUE(world_->server().wait_for_requests(2, 10s));
  // The worker's request carries the earlier conversation.
  EXPECT_NE(world_->server().request_json(1).dump().find("first answer from the model"), std::string::npos);
  const pid_t worker = state(id)["pid"].get<pid_t>();

  // Attach: the lingering worker is ended, the session opens in the terminal with its history.
  auto attached = world_->start("attach " + id);
  ASSERT_TRUE(attached->wait_for("answer to the reply")) << attached->screen();
  EXPECT_NE(events(id).find("\"kind\":\"attach_cleared_lingering_process\""), std::string::npos);
  EXPECT_FALSE(state(id).contains("pid"));
  for (int i = 0; i < 50 && ::kill(worker, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  ask(*attached, "one more thing");
  ASSERT_TRUE(attached->wait_for("answer after attaching")) << attached->screen();
  ASSERT_TRUE(wait_until_idle(*attached)) << attached->screen();
  submit(*attached, "/bg");
  EXPECT_EQ(backgrounded_job(*attached), id) << attached->screen();
  ASSERT_TRUE(attached->wait_for(" Agent View ")) << attached->screen();
  EXPECT_EQ(state(id)["status"], "idle");
  EXPECT_EQ(event_kinds(id).back(), "session_backgrounded_idle");
}

// A reply sent to a job whose worker lingers, just before the job is attached, is not lost: the
// worker had not begun it when the attach ended the worker, so the attaching terminal runs it as
// its next prompt. One the worker had begun is in the session already and is not asked again.
TEST_F(TuiBackground, AReplyTheAttachCutOffRunsInTheAttachingTerminal) {
  for (const bool begun : {false, true}) {
    SCOPED_TRACE(begun ? "begun by the worker" : "not begun");
    if (world_) end_processes_under(world_->config_dir());  // the supervisor of the case before
    auto held = std::make_shared<std::atomic<bool>>(true);
    ScriptedResponse in_worker = text_response("the worker's answer to the second reply");
    in_worker.hold_while = [held] { return held->load(); };
    Script script;
    script.responses = {text_response("first answer from the model"), text_response("answer to the reply")};
    if (begun) script.responses.push_back(in_worker);
    script.responses.push_back(text_response("answer to the second reply here"));
    world_ = std::make_unique<TuiWorld>(script);
    const auto [id, screen] = answer_then_background(*world_);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(tavik({"reply", id, "keep going please"}).exit_code, 0);
    ASSERT_TRUE(wait_for_state(id, [](const json& j) { return j.value("status", "") == "succeeded"; }))
        << state(id).dump(2);
    ASSERT_TRUE(state(id).contains("pid")) << "the worker lingers for the next reply";

    auto second = tavik({"reply", id, "the second reply"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    if (begun) ASSERT_TRUE(world_->server().wait_for_requests(3, 30s)) << "the worker never began the reply";
    auto attached = world_->start("attach " + id);
    ASSERT_TRUE(attached->wait_for("answer to the reply")) << attached->screen();
    if (begun) {
      // The reply reached the session with the run the attach stopped; nothing runs it again.
      held->store(false);
      ASSERT_TRUE(wait_until_idle(*attached)) << attached->screen();
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(world_->server().requests().size(), 3u);
      EXPECT_EQ(attached->screen().find("answer to the second reply here"), std::string::npos) << attached->screen();
    } else {
      ASSERT_TRUE(attached->wait_for("answer to the second reply here")) << attached->screen();
      ASSERT_TRUE(world_->server().wait_for_requests(3, 10s));
      const std::string body = world_->server().request_json(2).dump();
      EXPECT_NE(body.find("the second reply"), std::string::npos) << body;
      EXPECT_NE(body.find("answer to the reply"), std::string::npos) << "the request continues the session";
      ASSERT_TRUE(wait_until_idle(*attached)) << attached->screen();
      EXPECT_EQ(world_->server().requests().size(), 3u);
    }
    const json s = state(id);
    EXPECT_EQ(s["status"], "idle") << s.dump(2);
    EXPECT_FALSE(s.contains("pendingPrompt")) << s.dump(2);
    EXPECT_EQ(event_kinds(id).back(), "detached_idle");
    send_back(*attached, id);
    leave_cleanly(*attached);
  }
}

// Attaching a job whose worker is still in its turn stops the job first: the worker is ended
// before the session opens here, and once the session is open the job rests as this terminal's.
// Both ways of attaching do it: `tavik attach`, and Enter on the job's row in the Agent View,
// whose recap names the run as stopped.
TEST_F(TuiBackground, AttachingARunningJobStopsItsWorkerAndTheOpenedSessionLeavesItIdle) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  ScriptedResponse working = text_response("still working on it");
  working.hang = true;
  // A job whose worker has asked the model and waits on the answer: its id and worker.
  const auto start_running = [&](const std::string& prompt) -> std::pair<std::string, pid_t> {
    world_->server().push(working);
    auto r = tavik({"--bg", prompt});
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)"))) {
      ADD_FAILURE() << r.out << r.err;
      return {};
    }
    const std::string id = m[1];
    const auto asked = [&] {
      for (const auto& request : world_->server().requests())
        if (request.body.find(prompt) != std::string::npos) return true;
      return false;
    };
    if (!eventually(asked) ||
        !wait_for_state(id, [](const json& j) { return j.value("status", "") == "running" && j.contains("pid"); })) {
      ADD_FAILURE() << state(id).dump(2);
      return {};
    }
    return {id, state(id)["pid"].get<pid_t>()};
  };
  // The stop came before the session opened, the idle mark after; the worker is gone.
  const auto stopped_then_idle = [&](const std::string& id, pid_t worker) {
    ASSERT_TRUE(wait_for_state(id, [](const json& j) { return j.value("status", "") == "idle"; })) << state(id).dump(2);
    const json s = state(id);
    for (const char* gone : {"pid", "pidStartTicks", "ipcPort", "ipcToken", "exitCode", "error", "completedAtMs"})
      EXPECT_FALSE(s.contains(gone)) << gone << "\n" << s.dump(2);
    const auto kinds = event_kinds(id);
    const auto stopped = std::find(kinds.begin(), kinds.end(), "stopped");
    ASSERT_NE(stopped, kinds.end()) << events(id);
    EXPECT_EQ(std::find(stopped, kinds.end(), "detached_idle"), kinds.end() - 1) << events(id);
    EXPECT_NE(events(id).find("\"data\":{\"selfPid\":false}"), std::string::npos) << events(id);
    EXPECT_TRUE(eventually([&] { return ::kill(worker, 0) != 0; })) << worker;
  };

  const auto [first, first_worker] = start_running("a long job to attach");
  ASSERT_FALSE(first.empty());
  // An attach whose interface could not start leaves the job running: the bad mode is found
  // before the worker is stopped.
  {
    auto refused = world_->start("attach " + first, 100, 30, "TAVIK_UI_MODE=sideways");
    ASSERT_TRUE(refused->wait_for("EXIT=1")) << refused->screen();
    EXPECT_NE(refused->screen().find("invalid uiMode `sideways`"), std::string::npos) << refused->screen();
    // The worker goes on writing its own events; the attach wrote none.
    for (const auto& kind : event_kinds(first))
      EXPECT_TRUE(kind != "stopped" && kind != "attach_cleared_lingering_process") << events(first);
    EXPECT_EQ(state(first).value("status", ""), "running");
    EXPECT_EQ(::kill(first_worker, 0), 0) << "the worker was ended";
  }
  auto attached = world_->start("attach " + first);
  ASSERT_TRUE(attached->wait_for("a long job to attach")) << attached->screen();
  stopped_then_idle(first, first_worker);
  // The conversation goes on here.
  world_->server().push(text_response("answer after attaching"));
  ask(*attached, "carry on here");
  ASSERT_TRUE(attached->wait_for("answer after attaching")) << attached->screen();
  ASSERT_EQ(world_->server().requests().size(), 2u);
  EXPECT_NE(world_->server().request_json(1).dump().find("a long job to attach"), std::string::npos);
  send_back(*attached, first);
  leave_cleanly(*attached);

  const auto [second, second_worker] = start_running("another long job");
  ASSERT_FALSE(second.empty());
  auto view = world_->start("agents", 120, 30);
  ASSERT_TRUE(select_row(*view, "another long job")) << view->screen();
  view->keys({"Enter"});
  ASSERT_TRUE(view->wait_for("Attached background job " + second)) << view->screen();
  EXPECT_NE(view->screen().find("Recap from agent view: stopped"), std::string::npos) << view->screen();
  ASSERT_TRUE(view->wait_gone(" Agent View ")) << view->screen();
  stopped_then_idle(second, second_worker);
  send_back(*view, second);
  leave_cleanly(*view);
}

// /bg with a text on an idle session queues that text as the job's next prompt, which a worker
// runs in the same session; Ctrl+Z with nothing typed, and /exit, send a session this terminal took
// over from a job back to it and show the Agent View, the terminal going on in a fresh session.
TEST_F(TuiBackground, AFollowUpToSlashBgRunsInAWorkerAndCtrlZSendsAnAttachedSessionBack) {
  Script script;
  script.responses = {text_response("first answer from the model"), text_response("the summary from the worker")};
  world_ = std::make_unique<TuiWorld>(script);
  const auto [id, screen] = answer_then_background(*world_, "now summarise it");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(screen.find("first answer from the model"), std::string::npos) << screen;
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  json s = state(id);
  EXPECT_EQ(s["name"], "now summarise it");
  EXPECT_EQ(s["prompt"], "now summarise it");
  const std::string session = s["sessionId"];
  auto kinds = event_kinds(id);
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 3),
            (std::vector<std::string>{"created", "session_adopted", "queued_for_supervisor"}));
  EXPECT_NE(events(id).find("\"data\":{\"resumed\":true}"), std::string::npos) << events(id);
  ASSERT_TRUE(world_->server().wait_for_requests(2, 10s));
  const std::string follow_up = world_->server().request_json(1).dump();
  EXPECT_NE(follow_up.find("first answer from the model"), std::string::npos);
  EXPECT_NE(follow_up.find("now summarise it"), std::string::npos);

  auto attached = world_->start("attach " + id);
  ASSERT_TRUE(attached->wait_for("the summary from the worker")) << attached->screen();
  ASSERT_TRUE(wait_until_idle(*attached)) << attached->screen();
  attached->keys({"C-z"});
  EXPECT_EQ(backgrounded_job(*attached), id) << attached->screen();
  ASSERT_TRUE(attached->wait_for(" Agent View ")) << attached->screen();
  s = state(id);
  EXPECT_EQ(s["status"], "idle") << s.dump(2);
  EXPECT_EQ(s["sessionId"], session);
  EXPECT_FALSE(s.contains("pid")) << s.dump(2);
  EXPECT_EQ(event_kinds(id).back(), "session_backgrounded_idle");
  attached->keys({"Escape"});
  ASSERT_TRUE(attached->wait_gone(" Agent View ")) << attached->screen();
  EXPECT_EQ(attached->screen().find("the summary from the worker"), std::string::npos) << attached->screen();
  leave_cleanly(*attached);

  auto again = world_->start("attach " + id);
  ASSERT_TRUE(again->wait_for("the summary from the worker")) << again->screen();
  ASSERT_TRUE(wait_until_idle(*again)) << again->screen();
  submit(*again, "/exit");
  EXPECT_EQ(backgrounded_job(*again), id) << again->screen();
  ASSERT_TRUE(again->wait_for(" Agent View ")) << again->screen();
  EXPECT_EQ(again->screen().find("EXIT="), std::string::npos) << again->screen();
  EXPECT_EQ(state(id)["status"], "idle");
  EXPECT_EQ(event_kinds(id).back(), "session_backgrounded_idle");
  EXPECT_EQ(world_->server().requests().size(), 2u);
}

// /stop in a terminal that took a job over stops that job and shows the Agent View; in one that
// took none over it says what it is for.
TEST_F(TuiBackground, SlashStopStopsTheAttachedJobAndOpensTheAgentView) {
  Script script;
  script.responses = {text_response("first answer from the model")};
  world_ = std::make_unique<TuiWorld>(script);
  const auto [id, screen] = answer_then_background(*world_);
  ASSERT_FALSE(id.empty());

  auto attached = world_->start("attach " + id);
  ASSERT_TRUE(attached->wait_for("first answer from the model")) << attached->screen();
  ask(*attached, "/stop");
  ASSERT_TRUE(attached->wait_for(" Agent View ")) << attached->screen();
  ASSERT_TRUE(attached->wait_for("stopped " + id)) << attached->screen();
  EXPECT_EQ(state(id)["status"], "stopped");
  // Back in the session, nothing is attached any more.
  attached->keys({"Right"});
  ASSERT_TRUE(attached->wait_gone(" Agent View ")) << attached->screen();
  ASSERT_TRUE(attached->wait_for("Stopped " + id + ".")) << "the transcript says what /stop did: " << attached->screen();
  ask(*attached, "/stop");
  ASSERT_TRUE(attached->wait_for("Cannot stop session: /stop only stops an attached background job"))
      << attached->screen();
  EXPECT_EQ(world_->server().requests().size(), 1u);
}

// Leaving the Agent View, with Ctrl+C twice or with Esc, keeps the conversation behind it: the
// session goes to a job and the view opens again over a fresh one, where the same keys only close
// it; Right, by contrast, goes back to the session as it was.
TEST_F(TuiBackground, LeavingTheAgentViewHandsASessionWithContentToAJob) {
  const struct {
    const char* name;
    std::vector<std::string> keys;
  } leaves[] = {{"Ctrl+C twice", {"C-c", "C-c"}}, {"Esc", {"Escape"}}};
  const auto job_count = [this] {
    std::size_t jobs = 0;
    std::error_code absent;
    for (const auto& entry : std::filesystem::directory_iterator(world_->config_dir() / "jobs", absent))
      jobs += entry.is_directory() && entry.path().filename().string().starts_with("bg-") ? 1 : 0;
    return jobs;
  };
  for (const auto& leave : leaves) {
    SCOPED_TRACE(leave.name);
    if (world_) end_processes_under(world_->config_dir());  // the supervisor of the case before
    Script script;
    script.responses = {text_response("first answer from the model")};
    world_ = std::make_unique<TuiWorld>(script);
    auto pane = world_->start("");
    ask(*pane, "hello there");
    ASSERT_TRUE(pane->wait_for("first answer from the model")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

    submit(*pane, "/agent-view");
    ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
    EXPECT_NE(pane->screen().find("first answer from the model"), std::string::npos) << pane->screen();
    EXPECT_EQ(job_count(), 0u) << "Right made a job";

    submit(*pane, "/agent-view");
    ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
    if (leave.keys.size() == 2) {
      pane->keys({leave.keys[0]});
      ASSERT_TRUE(pane->wait_for("press Ctrl+C again within 2s to exit Agent View")) << pane->screen();
      pane->keys({leave.keys[1]});
    } else {
      pane->keys(leave.keys);
    }
    const std::string id = backgrounded_job(*pane);
    ASSERT_FALSE(id.empty()) << pane->screen();
    ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
    json s = state(id);
    EXPECT_EQ(s["status"], "idle") << s.dump(2);
    ASSERT_TRUE(s.contains("sessionId")) << s.dump(2);
    EXPECT_EQ(event_kinds(id).back(), "session_adopted");

    // The fresh session holds nothing, so this time the view only closes.
    pane->keys(leave.keys);
    ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_EQ(pane->screen().find("first answer from the model"), std::string::npos) << pane->screen();
    // No second job was made for the empty session.
    EXPECT_EQ(job_count(), 1u);
    EXPECT_EQ(world_->server().requests().size(), 1u);
    leave_cleanly(*pane);
  }
}

// Ctrl+Z while a turn runs in a session that a job already holds (here: the session handed to a
// job with /bg, resumed in another terminal) detaches nothing: the Agent View opens over the
// running turn, and the job is left as it was.
TEST_F(TuiBackground, CtrlZOnASessionAnotherJobHoldsOpensTheAgentViewAndDetachesNothing) {
  Script script;
  script.responses = {text_response("first answer from the model")};
  world_ = std::make_unique<TuiWorld>(script);
  const auto [id, screen] = answer_then_background(*world_);
  ASSERT_FALSE(id.empty());
  const std::string session = state(id)["sessionId"];
  const std::string before = read_text_file(world_->config_dir() / "jobs" / id / "state.json");

  ScriptedResponse working = text_response("thinking it over");
  working.hang = true;
  world_->server().push(working);
  auto pane = world_->start("--resume " + session, 120, 30);
  ASSERT_TRUE(pane->wait_for("first answer from the model")) << pane->screen();
  ask(*pane, "a question that takes long");
  ASSERT_TRUE(world_->server().wait_for_requests(2, 30s));
  ASSERT_TRUE(pane->wait_for("thinking it over")) << pane->screen();
  pane->keys({"C-z"});
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  EXPECT_EQ(pane->screen().find("backgrounded"), std::string::npos) << pane->screen();
  EXPECT_EQ(read_text_file(world_->config_dir() / "jobs" / id / "state.json"), before);
  std::size_t jobs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(world_->config_dir() / "jobs"))
    jobs += entry.is_directory() && entry.path().filename().string().starts_with("bg-") ? 1 : 0;
  EXPECT_EQ(jobs, 1u);
  // Behind the view the turn still runs in this terminal: back in it, Esc ends it here.
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(read_text_file(world_->config_dir() / "jobs" / id / "state.json"), before);
  leave_cleanly(*pane);
}

// Space on the row of a job that rests with its session and no worker has a real worker open
// that session for the peek, without a prompt: the model is asked nothing, the job is idle again
// with the worker recorded, the peek shows the worker's warm-up, and a reply from the view then
// runs in that same worker.
TEST_F(TuiBackground, SpaceOnAJobNothingRunsWarmsItsSessionInAWorkerThatTakesAReply) {
  Script script;
  script.responses = {text_response("first answer from the model"), text_response("answer to the reply")};
  world_ = std::make_unique<TuiWorld>(script);
  const auto [id, screen] = answer_then_background(*world_);
  ASSERT_FALSE(id.empty());
  json s = state(id);
  ASSERT_EQ(s["status"], "idle") << s.dump(2);
  ASSERT_FALSE(s.contains("pid")) << s.dump(2);
  const std::string session = s["sessionId"];

  auto pane = world_->start("agents", 130, 40);
  const std::string row = "session " + session.substr(session.size() - 8);
  ASSERT_TRUE(pane->wait_for(row)) << pane->screen();
  ASSERT_TRUE(select_row(*pane, row)) << pane->screen();
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("peek warming " + id)) << pane->screen();
  // The event follows the record's change, appended once its lock is let go.
  ASSERT_TRUE(wait_for_state(id, [&](const json& j) {
    return j.value("status", "") == "idle" && j.contains("pid") && j.contains("ipcPort") &&
           events(id).find("\"kind\":\"worker_warmed_for_peek\"") != std::string::npos;
  })) << state(id).dump(2) << events(id);
  s = state(id);
  EXPECT_FALSE(s.contains("resumeOnly")) << s.dump(2);
  EXPECT_FALSE(s.contains("exitCode")) << s.dump(2);
  EXPECT_FALSE(s.contains("completedAtMs")) << s.dump(2);
  EXPECT_EQ(s["sessionId"], session);
  const pid_t worker = s["pid"].get<pid_t>();

  // The request for the warm-up is logged before the worker's, and the worker only opened the
  // session: no turn ran, nothing was recorded as its outcome.
  std::vector<std::string> kinds;
  std::istringstream lines(events(id));
  for (std::string line; std::getline(lines, line);) {
    const json e = json::parse(line, nullptr, false);
    if (e.is_object()) kinds.push_back(e.value("kind", ""));
  }
  const auto queued = std::find(kinds.begin(), kinds.end(), "peek_warm_queued");
  const auto started = std::find(kinds.begin(), kinds.end(), "session_started");
  const auto warmed = std::find(kinds.begin(), kinds.end(), "worker_warmed_for_peek");
  ASSERT_NE(warmed, kinds.end()) << events(id);
  EXPECT_LT(queued, started) << events(id);
  EXPECT_LT(started, warmed) << events(id);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "completed"), 0) << events(id);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "failed"), 0) << events(id);
  EXPECT_EQ(world_->server().requests().size(), 1u);
  ASSERT_TRUE(pane->wait_for("worker_warmed_for_peek")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("state: idle")) << pane->screen();

  // A reply from the view reaches the warm worker over its endpoint and runs there.
  pane->keys({"r"});
  ASSERT_TRUE(pane->wait_for("reply to selected background job")) << pane->screen();
  pane->type("keep going please");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("sent reply to " + id)) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  EXPECT_EQ(state(id)["pid"].get<pid_t>(), worker);
  EXPECT_NE(events(id).find("\"kind\":\"reply_sent_ipc\""), std::string::npos) << events(id);
  ASSERT_TRUE(world_->server().wait_for_requests(2, 10s));
  EXPECT_NE(world_->server().request_json(1).dump().find("first answer from the model"), std::string::npos);
  EXPECT_NE(world_->server().request_json(1).dump().find("keep going please"), std::string::npos);
}

// In a repository with history a job works in a worktree of its own. `tavik attach` opens its
// conversation where the job left it: in the worktree it kept because the run changed a file.
TEST_F(TuiBackground, AttachOpensAJobsSessionInTheWorktreeItKept) {
  Script script;
  script.responses = {tool_use_response("toolu_1", "Bash", {{"command", "echo hi > made.txt"}}),
                      text_response("made the file in its worktree"), text_response("answered from the worktree")};
  world_ = std::make_unique<TuiWorld>(script);
  const std::string git = "git -C " + shell_quote(world_->work().string()) + " -c user.email=t@t -c user.name=t ";
  shell_output("echo one > " + shell_quote((world_->work() / "a.txt").string()) + " && " + git + "add a.txt && " +
               git + "commit -qm init");
  const auto submit_job = [&](const std::string& prompt) {
    auto r = tavik({"--bg", prompt});
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)"))) {
      ADD_FAILURE() << r.out << r.err;
      return std::string();
    }
    return std::string(m[1]);
  };
  const auto has_event = [&](const std::string& id, const std::string& kind) {
    return eventually([&] { return events(id).find("\"kind\":\"" + kind + "\"") != std::string::npos; });
  };

  const std::string kept = submit_job("make a file");
  ASSERT_FALSE(kept.empty());
  ASSERT_TRUE(wait_for_status(kept, "needs_input")) << state(kept).dump(2);
  auto permit = tavik({"permit", kept, "1"});
  ASSERT_EQ(permit.out, "permission answered \u00b7 " + kept + " option 1\n") << permit.err;
  ASSERT_TRUE(wait_for_status(kept, "succeeded")) << state(kept).dump(2);
  ASSERT_TRUE(has_event(kept, "worktree_preserved")) << events(kept);
  const std::string tree = state(kept).value("worktreePath", "");
  ASSERT_FALSE(tree.empty()) << state(kept).dump(2);

  // The Agent View of the job's own folder cannot take a session that went on in the worktree:
  // it names where the job works and the command that opens it there.
  {
    auto view = world_->start("agents", 220, 30);
    ASSERT_TRUE(view->wait_for("make a file")) << view->screen();
    view->keys({"Enter"});
    ASSERT_TRUE(view->wait_for("failed to attach " + kept + ": it works in " + tree.substr(0, 60))) << view->screen();
    EXPECT_EQ(state(kept)["status"], "succeeded") << state(kept).dump(2);
  }

  auto in_tree = world_->start("attach " + kept);
  ASSERT_TRUE(in_tree->wait_for("made the file in its worktree")) << in_tree->screen();
  // The attached session works in the worktree, where the job's file is.
  const auto asked = world_->server().requests().size();
  ask(*in_tree, "where are you working");
  ASSERT_TRUE(in_tree->wait_for("answered from the worktree")) << in_tree->screen();
  ASSERT_GT(world_->server().requests().size(), asked);
  EXPECT_NE(world_->server().request_json(asked).dump().find(tree), std::string::npos)
      << world_->server().request_json(asked).dump();
  send_back(*in_tree, kept);
  leave(*in_tree);
}

}  // namespace
}  // namespace tavik::testing
