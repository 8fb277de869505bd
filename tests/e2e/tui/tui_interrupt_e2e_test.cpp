// Stopping a turn end to end, the real binary in tmux against the scripted model server: Esc
// before the model answers takes the prompt back into the composer, Esc after the first chunk
// keeps what was shown.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "e2e/tui/tui_world.hpp"
#include "support/shell_run.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiInterruptE2e : public TmuxTest {};

// The empty composer's hint while a turn runs.
constexpr const char* kBusy = "Enter will queue it";

// An answer held until the test lets it go: `go` lets it go, `gone` tells when the server did.
struct HeldAnswer {
  std::shared_ptr<std::atomic<bool>> go = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  ScriptedResponse response(const std::string& text) const {
    ScriptedResponse r = text_response(text);
    r.hold_while = [go = go, gone = gone] {
      if (!go->load()) return true;
      gone->store(true);
      return false;
    };
    return r;
  }
  // Lets the answer go and waits until the server sends it.
  bool release() const {
    go->store(true);
    return eventually([this] { return gone->load(); });
  }
};

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

TEST_F(TuiInterruptE2e, EscBeforeTheAnswerPutsThePromptBackAndItsAnswerNeverShows) {
  Script script;
  const HeldAnswer held;  // nothing comes back before the Esc
  script.responses = {held.response("late answer never shown"), text_response("second answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("take this back");
  pane->keys({"Left", "Left", "Left", "Left"});  // the cursor before "back"
  std::this_thread::sleep_for(300ms);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("❯ take this back")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(kBusy)) << pane->screen();
  // The held answer belongs to this request: the turn has asked before it is stopped.
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s));

  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("❯ take this back")) << "the echo line leaves the transcript\n" << pane->screen();
  ASSERT_TRUE(pane->wait_for("> take this back")) << "the prompt is back in the composer\n" << pane->screen();
  EXPECT_EQ(pane->screen().find("Interrupted by user"), std::string::npos) << pane->screen();
  // The held answer comes now, after the Esc: nothing of it shows, given a moment to be drawn.
  ASSERT_TRUE(held.release());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(pane->screen().find("late answer"), std::string::npos) << pane->screen();

  // The cursor came back where it was: typing goes in before "back".
  pane->type("not ");
  std::this_thread::sleep_for(300ms);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 2u);
  EXPECT_EQ(last_user_text(world.server().request_json(1)), "take this not back");
  const std::string screen = pane->screen();
  EXPECT_EQ(count(screen, "❯ take this"), 1u) << screen;
  EXPECT_EQ(screen.find("late answer"), std::string::npos) << screen;
  leave_cleanly(*pane);
}

// What the user typed while the turn ran survives the prompt coming back: it waits in the queue,
// held as prompts queued behind a stopped turn are, for the user to take back and send.
TEST_F(TuiInterruptE2e, ADraftTypedDuringTheTurnWaitsWhenThePromptComesBack) {
  Script script;
  const HeldAnswer held;
  script.responses = {held.response("late answer never shown"), text_response("first answer"),
                      text_response("draft answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("first prompt");
  std::this_thread::sleep_for(300ms);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for(kBusy)) << pane->screen();
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s));
  pane->type("my draft typed meanwhile");
  ASSERT_TRUE(pane->wait_for("… my draft typed meanwhile")) << pane->screen();

  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("> first prompt")) << "the prompt is back in the composer\n" << pane->screen();
  ASSERT_TRUE(pane->wait_for("my draft typed meanwhile")) << "the draft still shows, queued\n" << pane->screen();
  ASSERT_TRUE(held.release());

  std::this_thread::sleep_for(300ms);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
  // Held, as prompts queued behind a stopped turn are: Up takes it back, Enter sends it.
  ASSERT_TRUE(pane->wait_for("⎿ my draft typed meanwhile")) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> my draft typed meanwhile")) << pane->screen();
  std::this_thread::sleep_for(300ms);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("draft answer", 30s)) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  EXPECT_EQ(last_user_text(world.server().request_json(1)), "first prompt");
  EXPECT_EQ(last_user_text(world.server().request_json(2)), "my draft typed meanwhile");
  leave_cleanly(*pane);
}

// A withdrawn prompt is no part of the conversation: neither the next request nor the stored
// session holds it, and a continued session does not show it again.
TEST_F(TuiInterruptE2e, AWithdrawnPromptIsNotKeptInTheSession) {
  Script script;
  const HeldAnswer held;
  script.responses = {held.response("late answer never shown"), text_response("kept answer"),
                      text_response("answer after continue")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("");
    ask(*pane, "take this back");
    ASSERT_TRUE(pane->wait_for("❯ take this back")) << pane->screen();
    ASSERT_TRUE(world.server().wait_for_requests(1, 30s));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("> take this back")) << pane->screen();
    ASSERT_TRUE(held.release());
    pane->keys({"C-c"});  // empties the composer
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "kept prompt");
    ASSERT_TRUE(pane->wait_for("kept answer")) << pane->screen();
    leave_cleanly(*pane);
  }
  ASSERT_EQ(world.server().requests().size(), 2u);
  const std::string second = messages_without_tail_context(world.server().request_json(1)).dump();
  EXPECT_EQ(second.find("take this back"), std::string::npos) << second;
  EXPECT_EQ(second.find("[Request interrupted by user]"), std::string::npos) << second;
  std::string stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (entry.path().extension() == ".jsonl") stored += read_text_file(entry.path());
  EXPECT_NE(stored.find("kept prompt"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("take this back"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("[Request interrupted by user]"), std::string::npos) << stored;

  auto pane = world.start("--continue");
  ASSERT_TRUE(pane->wait_for("kept answer")) << pane->screen();
  ask(*pane, "and now");
  ASSERT_TRUE(pane->wait_for("answer after continue")) << pane->screen();
  EXPECT_EQ(pane->screen().find("take this back"), std::string::npos) << pane->screen();
  const std::string third = messages_without_tail_context(world.server().request_json(2)).dump();
  EXPECT_EQ(third.find("take this back"), std::string::npos) << third;
  EXPECT_NE(third.find("kept prompt"), std::string::npos) << third;
  leave_cleanly(*pane);
}

TEST_F(TuiInterruptE2e, EscAfterTheFirstChunkKeepsThePartialAnswer) {
  Script script;
  ScriptedResponse slow = text_response("partial words then more", {"partial words ", "then ", "more"});
  slow.delay_between_events = 1500ms;
  script.responses = {slow, text_response("next answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "start talking");
  ASSERT_TRUE(pane->wait_for("partial words")) << pane->screen();
  pane->type("draft kept");
  pane->keys({"Escape"});
  std::this_thread::sleep_for(2000ms);
  const std::string screen = pane->screen();
  EXPECT_EQ(screen.find("Interrupted by user"), std::string::npos) << "the kept answer is all it leaves\n" << screen;
  EXPECT_NE(screen.find("❯ start talking"), std::string::npos) << screen;
  EXPECT_NE(screen.find("partial words"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("then more"), std::string::npos) << "the stopped answer goes no further\n" << screen;
  EXPECT_NE(screen.find("> draft kept"), std::string::npos) << "full screen keeps what is being typed\n" << screen;
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("next answer")) << pane->screen();
  EXPECT_EQ(last_user_text(world.server().request_json(1)), "draft kept");
  leave_cleanly(*pane);
}

// Inline mode holds a turn's prompt line back from the scrollback until the turn shows something,
// so a withdrawn prompt leaves no trace there either; a later prompt's line reaches it once.
TEST_F(TuiInterruptE2e, InlineModeWithdrawalLeavesNoPromptLineInTheScrollback) {
  Script script;
  const HeldAnswer held;
  script.responses = {held.response("late answer never shown"), text_response("inline answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline", 100, 24);
  ask(*pane, "withdraw me");
  ASSERT_TRUE(pane->wait_for("❯ withdraw me")) << pane->screen(true);
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s));
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("❯ withdraw me")) << pane->screen(true);
  ASSERT_TRUE(pane->wait_for("> withdraw me")) << pane->screen(true);
  ASSERT_TRUE(held.release());  // after the Esc, before the next prompt
  pane->keys({"C-c"});  // empties the composer
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen(true);
  submit(*pane, "keep me");
  ASSERT_TRUE(pane->wait_for("inline answer")) << pane->screen(true);
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  EXPECT_EQ(all.find("❯ withdraw me"), std::string::npos) << all;
  EXPECT_EQ(count(all, "❯ keep me"), 1u) << all;
  EXPECT_EQ(all.find("late answer"), std::string::npos) << all;
}

// A world whose Stop hook refuses every stop of a running turn and logs each time it is asked.
struct StopHookWorld {
  TuiWorld world;
  std::filesystem::path log;
  explicit StopHookWorld(Script script) : world(std::move(script)), log(world.root() / "stops.log") {
    const auto hook = world.root() / "stop-hook.sh";
    std::ofstream(hook) << "#!/bin/bash\ninput=$(cat)\ncase \"$input\" in *active_prompt_cancel*) echo cancel >> '"
                        << log.string() << "'; echo 'finish first' >&2; exit 2;; esac\nexit 0\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    const nlohmann::json command = {{"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
    std::ofstream(world.config_dir() / "settings.json") << nlohmann::json{{"hooks", {{"Stop", {command}}}}}.dump(2);
  }
};

Script slow_answer() {
  Script script;
  ScriptedResponse slow = text_response("first part and the rest", {"first part ", "and ", "the rest"});
  slow.delay_between_events = 1200ms;
  script.responses = {slow};
  return script;
}

// A Stop hook asked about one Esc may refuse it: the turn goes on to its end.
TEST_F(TuiInterruptE2e, AStopHookThatBlocksKeepsTheTurnRunning) {
  StopHookWorld w(slow_answer());
  auto pane = w.world.start("");
  ask(*pane, "keep going");
  ASSERT_TRUE(pane->wait_for("first part")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("first part and the rest")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Interrupted by user"), std::string::npos) << pane->screen();
  EXPECT_EQ(read_text_file(w.log), "cancel\n");
  leave_cleanly(*pane);
}

// A quick second Esc asks the hook again, and the hook may refuse it too: the turn goes on to
// its end (Ctrl+C, below, is the way out no hook can refuse).
TEST_F(TuiInterruptE2e, ASecondEscAsksTheStopHookAgain) {
  StopHookWorld w(slow_answer());
  auto pane = w.world.start("");
  ask(*pane, "keep going");
  ASSERT_TRUE(pane->wait_for("first part")) << pane->screen();
  // Both presses in one write, well inside the double-press window.
  pane->burst({"Escape", "Escape"});
  ASSERT_TRUE(pane->wait_for("first part and the rest")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Interrupted by user"), std::string::npos) << pane->screen();
  EXPECT_EQ(read_text_file(w.log), "cancel\ncancel\n") << "each press asks the hook";
  leave_cleanly(*pane);
}

// Ctrl+C never asks the hook: one press stops the turn at once and is spent on that; the two
// quick presses after it leave.
TEST_F(TuiInterruptE2e, CtrlCStopsTheTurnWithoutAskingTheStopHook) {
  {
    StopHookWorld w(slow_answer());
    auto pane = w.world.start("");
    ask(*pane, "keep going");
    ASSERT_TRUE(pane->wait_for("first part")) << pane->screen();
    pane->keys({"C-c"});
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_EQ(pane->screen().find("first part and the rest"), std::string::npos) << pane->screen();
    EXPECT_FALSE(std::filesystem::exists(w.log)) << read_text_file(w.log);
    EXPECT_EQ(pane->screen().find("press Ctrl+C again to exit"), std::string::npos)
        << "the press that stopped the turn armed the exit\n"
        << pane->screen();
    leave_cleanly(*pane);
  }
  StopHookWorld w(slow_answer());
  auto pane = w.world.start("");
  ask(*pane, "keep going");
  ASSERT_TRUE(pane->wait_for("first part")) << pane->screen();
  // All presses in one write, so they land within the double-press window on a loaded machine.
  pane->burst({"C-c", "C-c"});
  ASSERT_TRUE(pane->wait_for("press Ctrl+C again to exit")) << pane->screen();
  EXPECT_EQ(pane->screen().find("EXIT="), std::string::npos) << pane->screen();
  pane->keys({"C-c"});
  ASSERT_TRUE(pane->wait_for("EXIT=0")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(w.log)) << read_text_file(w.log);
}


// An Esc the Stop hooks let through asks them once, as an interrupt: the stopped turn runs no
// second Stop of its own. A turn that ends by itself still asks them, with the model's reason.
TEST_F(TuiInterruptE2e, OneEscAsksTheStopHooksOnce) {
  Script script = slow_answer();
  script.responses.push_back(text_response("second answer"));
  TuiWorld world(std::move(script));
  const auto log = world.root() / "stops.log";
  const auto hook = world.root() / "stop-hook.sh";
  std::ofstream(hook) << R"sh(#!/bin/bash
reason=$(sed -n 's/.*"stop_reason":"\([a-z_]*\)".*/\1/p')
echo "$reason" >> ')sh" << log.string() << "'\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  const nlohmann::json command = {{"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json") << nlohmann::json{{"hooks", {{"Stop", {command}}}}}.dump(2);

  auto pane = world.start("");
  ask(*pane, "stop me");
  ASSERT_TRUE(pane->wait_for("first part")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "go on");
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  for (int i = 0; i < 100 && read_text_file(log).find("end_turn") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_text_file(log), "active_prompt_cancel\nend_turn\n");
  leave_cleanly(*pane);
}


// The processes whose command line matches `pattern` (an extended regex), as pgrep lists them.
std::string processes_matching(const std::string& pattern) {
  return shell_output("pgrep -f -- " + shell_quote(pattern) + " || true");
}

// With no turn running, Esc stops the session's running background tasks: a /run command ends
// with its whole process group and the footer no longer counts it. That press does not count
// towards a double press; a quick double Esc later empties a composer that holds text.
TEST_F(TuiInterruptE2e, EscWithNothingRunningStopsABackgroundCommandAndItsProcesses) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode screen", 120, 36);
  // A duration of its own finds this test's processes; the brackets keep pgrep's own shell out.
  const std::string seconds = "30." + std::to_string(::getpid());
  const std::string pattern = "slee[p] " + seconds;
  ask(*pane, "/run sleep " + seconds + "; echo after-the-sleep");
  ASSERT_TRUE(pane->wait_for("Command: sleep " + seconds)) << pane->screen();
  close_tasks_dialog(*pane);
  ASSERT_TRUE(pane->wait_for("1 background task running")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return !processes_matching(pattern).empty(); })) << "the command never started";

  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("1 background task running")) << pane->screen();
  EXPECT_TRUE(eventually([&] { return processes_matching(pattern).empty(); }, 10s))
      << "still running: " << processes_matching(pattern);
  EXPECT_EQ(pane->screen().find(") finished."), std::string::npos) << pane->screen();

  pane->type("half a thought");
  pane->keys({"Escape"});
  pane->type(" more");
  ASSERT_TRUE(pane->wait_for("half a thought more")) << "one Esc leaves the text alone\n" << pane->screen();
  // Both presses in one write: two separate tmux calls can land further apart than the
  // double-press window on a loaded machine.
  pane->burst({"Escape", "Escape"});
  ASSERT_TRUE(pane->wait_gone("half a thought more")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  // Ctrl+C with nothing running stops the command the same way; the interface stays.
  std::this_thread::sleep_for(500ms);  // past the double-press window of the Esc burst
  ask(*pane, "/run sleep " + seconds + "; echo after-the-second-sleep");
  ASSERT_TRUE(pane->wait_for("Command: sleep " + seconds)) << pane->screen();
  close_tasks_dialog(*pane);
  ASSERT_TRUE(pane->wait_for("1 background task running")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return !processes_matching(pattern).empty(); })) << "the command never started";
  pane->keys({"C-c"});
  ASSERT_TRUE(pane->wait_gone("1 background task running")) << pane->screen();
  EXPECT_TRUE(eventually([&] { return processes_matching(pattern).empty(); }, 10s))
      << "still running: " << processes_matching(pattern);
  ASSERT_TRUE(pane->wait_gone("press Ctrl+C again to exit")) << pane->screen();
  EXPECT_EQ(pane->screen().find("EXIT="), std::string::npos) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// The same Esc on a command of the model's in the background, started there or moved there with
// Ctrl+B: the user stopped it, so it is stopped, not failed, and the model is not woken to work
// on by itself at the prompt the user just stilled. Nor is its end carried in the user's next
// prompt: the one who stopped it knows.
TEST_F(TuiInterruptE2e, EscWithNothingRunningStopsTheModelsBackgroundCommandWithoutWakingTheModel) {
  struct Case {
    const char* name;
    bool moved;  // run in the foreground and moved to the background with Ctrl+B
  };
  for (const Case c : {Case{"started in the background", false}, Case{"moved there with Ctrl+B", true}}) {
    SCOPED_TRACE(c.name);
    const std::string seconds = std::string(c.moved ? "41." : "40.") + std::to_string(::getpid());
    const std::string pattern = "slee[p] " + seconds;
    nlohmann::json input{{"command", "echo begun; sleep " + seconds}};
    if (!c.moved) input["run_in_background"] = true;
    Script script;
    script.responses = {tool_use_response("toolu_bg", "Bash", input), text_response("Going on meanwhile."),
                        text_response("Here is the next answer.")};
    TuiWorld world(std::move(script));
    auto pane = world.start("--ui-mode screen", 140, 40);
    ask(*pane, "run the slow one");
    ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(eventually([&] { return !processes_matching(pattern).empty(); })) << "the command never started";
    if (c.moved) {
      ASSERT_TRUE(pane->wait_for("begun")) << pane->screen();
      pane->keys({"C-b"});
      ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
      close_tasks_dialog(*pane);
    }
    ASSERT_TRUE(pane->wait_for("Going on meanwhile.")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("1 background task running")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 2u);

    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_gone("1 background task running")) << pane->screen();
    EXPECT_TRUE(eventually([&] { return processes_matching(pattern).empty(); }, 10s))
        << "still running: " << processes_matching(pattern);
    // Long enough for a notice of its end to have started a turn of its own.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(world.server().requests().size(), 2u) << "the stop woke the model\n" << pane->screen();
    for (const char* text : {"failed", "Interrupted by user", "Background command"})
      EXPECT_EQ(pane->screen().find(text), std::string::npos) << text << "\n" << pane->screen();

    ask(*pane, "/tasks");
    ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Status: killed")) << pane->screen();
    EXPECT_NE(pane->screen().find("begun"), std::string::npos) << "what it printed is kept\n" << pane->screen();
    close_tasks_dialog(*pane);

    ask(*pane, "what next?");
    ASSERT_TRUE(pane->wait_for("Here is the next answer.")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 3u);
    const std::string next = world.server().requests()[2].body;
    EXPECT_EQ(next.find("<task-notification>"), std::string::npos) << next;
    leave_cleanly(*pane);
  }
}

}  // namespace
}  // namespace tavik::testing
