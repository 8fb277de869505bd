/*
 * Runs real shell commands through `BashTool` and checks what comes back: output, exit codes,
 * time-outs, cancellation, moves to the background, progress events and refusals. Simple cases go
 * through `run_bash` or `ok_result`, which drive one call to its end; tests that must act during a
 * call spawn it on a runtime of their own or raise a signal from a second thread. Commands that
 * are to be killed sleep for an odd length such as 41.5101, and the process helpers search `/proc`
 * for that text to see whether the command runs or has gone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/async/channel.hpp"
#include "tool/task_control.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/bash_tool.hpp"
#include "tools-core/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tools_core {
namespace {

using testing::TempDir;
using tool::ToolCallOutcome;
using tool::ToolContext;

// Makes a new runtime and tool per call, so no tool state carries over between calls made through
// this helper. It blocks the test's thread until the call ends; a test that has to interrupt the
// call needs another thread.
ToolCallOutcome run_bash(json::Value input, const ToolContext& context = {}) {
  async::Runtime rt;
  BashTool bash;
  return rt.block_on(bash.call(std::move(input), context));
}

// Records a failed call with its error text and goes on with a null JSON value, instead of reading
// a value out of a failed outcome.
json::Value ok_result(json::Value input, const ToolContext& context = {}) {
  auto out = run_bash(std::move(input), context);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().display());
  return out.ok() ? out.value() : json::Value();
}

// A /proc file read whole; empty when the process went away meanwhile (a read of an exiting
// process's file fails with ESRCH, which the stream library would throw).
std::string read_proc_file(const std::filesystem::path& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero is the end of the file and a negative count an error such as ESRCH; what was read
    // before it is kept.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Whether any live process has `marker` in its command line.
bool process_with_marker_alive(const std::string& marker) {
  // With the error code, a `/proc` that cannot be opened gives an empty listing instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string cmdline = read_proc_file(entry.path() / "cmdline");
    // The kernel separates the arguments with NUL bytes; turned into spaces, they let a marker
    // span two arguments.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    // The shell gets the command text as an argument, so a marker matches the shell as well as the
    // `sleep` it starts. Command lines that name `bash_tool_test` are left out, or a test binary
    // started with the marker in a filter would find itself.
    if (cmdline.find(marker) != std::string::npos && cmdline.find("bash_tool_test") == std::string::npos) {
      std::string stat = read_proc_file(entry.path() / "stat");
      // The second field of `stat` is the program name in parentheses and may itself hold a `)`,
      // so the last one is looked for. The state letter stands two characters after it, as in `123
      // (sleep) S`.
      const auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;  // zombie
      return true;
    }
  }
  return false;
}

// Under a loaded machine the shell may start well after the call does; cancel only once the
// command really runs, so the test checks the kill and not a cancel that beat the spawn.
bool alive_within(const std::string& marker, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_with_marker_alive(marker)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A kill may take a moment to show in `/proc`, so this polls up to a limit instead of looking
// once. A marker that was not started counts as gone at the first look; a test that is to prove a
// kill must therefore see the command run first, or check its output too.
bool gone_within(const std::string& marker, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_with_marker_alive(marker)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(BashTool, CapturesBothStreamsAndTheExitCode) {
  // One command shows how the result is formed: the command comes back trimmed, CR LF becomes LF,
  // and a final line feed is dropped, so `e1\ne2\n` on stderr reads `e1\ne2`. Comparing the whole
  // object also catches a field that is added or lost.
  auto r = ok_result({{"command", "  printf 'a\\r\\nb'; printf 'e1\\ne2\\n' >&2; exit 3 \n"}});
  EXPECT_EQ(r, (json::Value{{"command", "printf 'a\\r\\nb'; printf 'e1\\ne2\\n' >&2; exit 3"},
                            {"dangerouslyDisableSandbox", false},
                            {"exitCode", 3},
                            {"interrupted", false},
                            {"stderr", "e1\ne2"},
                            {"stdout", "a\nb"},
                            {"timedOut", false}}));
  EXPECT_EQ(ok_result({{"command", "exit 3"}})["stdout"], "");
  EXPECT_EQ(ok_result({{"command", "printf 'a\\n\\nb\\n'"}})["stdout"], "a\n\nb");
  // One line feed is dropped, not the whole run of them: `a\n\n` keeps its first.
  EXPECT_EQ(ok_result({{"command", "printf 'a\\n\\n'"}})["stdout"], "a\n");
  // Octal 377 is the byte 0xFF, which cannot occur in UTF-8; it comes back as U+FFFD.
  EXPECT_EQ(ok_result({{"command", "printf 'ok\\377x\\n'"}})["stdout"], "ok\xEF\xBF\xBDx");
  EXPECT_EQ(ok_result({{"command", "no-such-command-tavik"}})["exitCode"], 127);
  // `$$` is the shell's own process id, so the shell dies of signal 15 and has no exit code of its
  // own. The result follows the shells' convention: 128 + 15 = 143.
  EXPECT_EQ(ok_result({{"command", "kill -TERM $$"}})["exitCode"], 128 + 15);
}

TEST(BashTool, HugeOutputKeepsHeadAndTail) {
  // This writes 6,888,901 bytes, of which the result keeps the start and the end with a note
  // between them. The 1024 bytes allowed over the cap below leave room for that note.
  auto r = ok_result({{"command", "seq 1 1000000; echo done"}});
  const std::string out = r["stdout"];
  EXPECT_LT(out.size(), kShellStreamCap + 1024);
  EXPECT_EQ(out.substr(0, 8), "1\n2\n3\n4\n");
  // Thirteen characters: a line feed, seven digits, a line feed and `done`, the final line feed
  // being dropped.
  EXPECT_EQ(out.substr(out.size() - 13), "\n1000000\ndone");
  EXPECT_NE(out.find(" bytes of output omitted ...]"), std::string::npos);
}

TEST(BashTool, RunsInTheContextsDirectoryWithAFreshShell) {
  TempDir dir;
  ToolContext ctx = ToolContext{}.with_cwd(dir.path());
  // `pwd -P` prints the path with symbolic links resolved, so the expected path is made canonical;
  // a temporary directory reached through a link would otherwise compare unequal.
  EXPECT_EQ(ok_result({{"command", "pwd -P"}}, ctx)["stdout"], std::filesystem::canonical(dir.path()).string());
  // Run for its side effects: the next call shows that neither the `cd` nor the export outlives
  // its shell, as `${TAVIK_X:-unset}` falls back to `unset`.
  ok_result({{"command", "cd / && export TAVIK_X=1"}}, ctx);
  EXPECT_EQ(ok_result({{"command", "pwd -P; echo \"${TAVIK_X:-unset}\""}}, ctx)["stdout"],
            std::filesystem::canonical(dir.path()).string() + "\nunset");

  // `true` would succeed wherever it ran, so the failure below comes from the missing directory
  // and not from the command.
  ToolContext missing = ToolContext{}.with_cwd(dir.path() / "nope");
  auto out = run_bash({{"command", "true"}}, missing);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), tool::ToolError::Kind::ExecutionFailed);
  EXPECT_EQ(out.error().tool_name(), "Bash");
}

// Started by a parent that ignores SIGCHLD, the kernel reaps the command itself and its exit code
// is lost: the call fails rather than hand the model -1 as what `exit 3` returned.
TEST(BashTool, ACommandWhoseExitCannotBeReadFails) {
  auto* previous = std::signal(SIGCHLD, SIG_IGN);
  auto out = run_bash({{"command", "echo ran; exit 3"}});
  // Restored before the first ASSERT, which returns from the test when it fails and would leave
  // SIGCHLD ignored for the tests after it.
  std::signal(SIGCHLD, previous);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), tool::ToolError::Kind::ExecutionFailed);
  EXPECT_EQ(out.error().display(), "tool `Bash` execution failed: No child processes");
}

// Timed out, the command is asked to end before it is killed: what it holds (git's index.lock,
// here a file of its own) is cleaned up by its handler and does not block the next command.
TEST(BashTool, ATimedOutCommandMayCleanUpBeforeItEnds) {
  TempDir dir;
  ToolContext ctx = ToolContext{}.with_cwd(dir.path());
  // The `sleep` runs in the background with `wait` behind it because bash holds a trap back until
  // a foreground command ends, while a trapped signal ends `wait` at once. With a plain `sleep`
  // the handler would come too late.
  auto r = ok_result(
      {{"command", "trap 'rm -f held.lock; exit 1' TERM; touch held.lock; echo holding; sleep 41.5103 & wait"},
       {"timeout", 1000}},
      ctx);
  EXPECT_EQ(r["timedOut"], true);
  EXPECT_EQ(r["stdout"], "holding");
  // The 1 is the handler's own `exit 1`; a shell ended by the signal itself would report a number
  // above 128.
  EXPECT_EQ(r["exitCode"], 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "held.lock"));
  // The handler does not touch the background `sleep`, so this shows that the rest of what the
  // command started is ended as well.
  EXPECT_TRUE(gone_within("41.5103", std::chrono::seconds(5)));
}

TEST(BashTool, TimeOutKillsTheWholePipeline) {
  const auto start = std::chrono::steady_clock::now();
  // The pipe gives the shell children of its own. Killing the shell alone would leave `sleep` and
  // `cat` running, with `cat` still holding the output open.
  auto r = ok_result({{"command", "echo before; sleep 41.5101 | cat; echo after"}, {"timeout", 2000}});
  // Far above the 2-second time-out and far below the 41 seconds of the `sleep`: a loaded machine
  // passes, a call that waits for the pipeline does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r["timedOut"], true);
  EXPECT_EQ(r["interrupted"], true);
  EXPECT_EQ(r["stdout"], "before");
  // Above 128 means ended by a signal; which signal is left open.
  EXPECT_GT(r["exitCode"].get<int>(), 128);
  EXPECT_TRUE(gone_within("41.5101", std::chrono::seconds(5)));

  // The question a command hangs at has no line feed; it is what tells the model why it hung.
  auto asked = ok_result({{"command", "echo before; printf 'Continue? [y/N] '; sleep 41.5102"}, {"timeout", 1000}});
  EXPECT_EQ(asked["timedOut"], true);
  EXPECT_EQ(asked["stdout"], "before\nContinue? [y/N] ");
  EXPECT_TRUE(gone_within("41.5102", std::chrono::seconds(5)));
}

TEST(BashTool, InterruptAndAbandonmentKillTheProcessGroup) {
  {
    // The copy in the context and the copy the thread captures must share one state, since raising
    // the second has to reach the call that watches the first.
    async::InterruptSignal interrupt;
    ToolContext ctx = ToolContext{}.with_interrupt(interrupt);
    std::thread raiser([interrupt] {
      // If the command has not shown up after 20 seconds the interrupt is raised anyway, so the
      // call below is not left to sleep to its end.
      alive_within("42.5101", std::chrono::seconds(20));
      interrupt.raise();
    });
    auto out = run_bash({{"command", "sleep 42.5101 | cat"}}, ctx);
    raiser.join();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().display(), "tool `Bash` was cancelled: Interrupted by user");
    EXPECT_TRUE(gone_within("42.5101", std::chrono::seconds(5)));
  }
  {
    async::Runtime rt;
    BashTool bash;
    ToolContext ctx;
    // The tool and the context go in as parameters because a coroutine copies those into its
    // frame, but reaches captures through the lambda object. The pointers stay valid as `block_on`
    // returns after the coroutine has finished.
    rt.block_on([](BashTool* tool, ToolContext* context) -> async::Task<void> {
      auto handle = async::spawn(tool->call(json::Value{{"command", "sleep 43.5101 | cat"}}, *context));
      // Gives the command up to 1000 * 20 ms = 20 seconds to appear. Sleeping with `co_await`
      // hands control back to the runtime, so the spawned call can make progress meanwhile.
      for (int i = 0; i < 1000 && !process_with_marker_alive("43.5101"); ++i) {
        co_await async::sleep(std::chrono::milliseconds(20));
      }
      // The abort ends the call without a result, which the join reports as cancelled; the
      // processes must go all the same, as the check after `block_on` shows.
      handle.abort();
      auto result = co_await handle.join();
      EXPECT_TRUE(result.cancelled());
    }(&bash, &ctx));
    EXPECT_TRUE(gone_within("43.5101", std::chrono::seconds(5)));
  }
}

// A task control that lists foreground shells and records what it is told.
class ListingControl final : public tool::TaskControlService {
 public:
  Result<tool::TaskStopOutcome> stop_task(std::string_view) override { return Error("unused"); }
  Status send_message(std::string_view, std::string) override { return Error("unused"); }
  // Accepts whatever command it is told of, under one fixed id, so a control serves a single
  // command per test. Keeping the `moved` signal lets the test raise it later and so play the user
  // who moves the command to the background.
  std::optional<tool::ForegroundShell> begin_foreground_shell(std::string_view command,
                                                              async::InterruptSignal moved) override {
    began = std::string(command);
    move = moved;
    return tool::ForegroundShell{"shell-test-1", stop};
  }
  void end_foreground_shell(std::string_view task_id, bool was_waited, json::Value result,
                            std::optional<std::string> failure) override {
    // The id comes as a view, which need not stay valid after this returns, so it is copied into a
    // string.
    ended_id = std::string(task_id);
    waited = was_waited;
    ended_with = std::move(result);
    failed = std::move(failure);
    // Set after the other fields: a test that polls `ended` may read the id, the result and the
    // failure once it is true.
    ended = true;
  }
  // Empty until the tool announces a command, so a test can wait for that moment.
  std::optional<std::string> began;
  // `move` is replaced by the tool's own signal when a command begins, so raising it earlier would
  // reach nobody. `stop` is handed out with the task's id and is not raised in these tests.
  async::InterruptSignal move, stop;
  // `waited` tells two endings apart: true when the call was still there for the command, false
  // when the command had been moved away from it.
  bool ended = false, waited = false;
  std::string ended_id;
  json::Value ended_with;
  std::optional<std::string> failed;
};

// Where the session lists tasks, the command is one while its call waits: a command that ends
// answers the call and leaves the list; one the user moves to the background answers the call at
// once with its task's id and runs on, its task keeping what it ends with; the turn's interrupt
// and an abandoned call still kill it while the call waits.
TEST(BashTool, AListedCommandAnswersWhenItEndsOrOnceMovedToTheBackground) {
  {
    auto control = std::make_shared<ListingControl>();
    const json::Value out = ok_result({{"command", "echo quick"}}, ToolContext{}.with_task_control(control));
    EXPECT_EQ(out["stdout"], "quick");
    EXPECT_EQ(control->began, "echo quick");
    EXPECT_TRUE(control->ended);
    EXPECT_TRUE(control->waited) << "a command its call waited for leaves the list";
  }
  {
    auto control = std::make_shared<ListingControl>();
    async::Runtime rt;
    BashTool bash;
    ToolContext ctx = ToolContext{}.with_task_control(control);
    rt.block_on([](BashTool* tool, ToolContext* context, ListingControl* control) -> async::Task<void> {
      // `late-out` exists only after the sleep, so the call's answer must have an empty stdout and
      // the recorded result must have the text. The 3.7 seconds leave time to look at the process
      // between the move and its end.
      auto handle = async::spawn(tool->call(json::Value{{"command", "sleep 3.7303; echo late-out"}}, *context));
      for (int i = 0; i < 1000 && !process_with_marker_alive("3.7303"); ++i) co_await async::sleep(std::chrono::milliseconds(20));
      control->move.raise();
      auto answered = co_await handle.join();
      EXPECT_TRUE(answered.ok());
      // Two layers can fail: the join, when the task was cancelled, and the call inside it. The
      // result is read when both succeeded.
      if (answered.ok() && answered.value().ok()) {
        const json::Value result = answered.value().value();
        EXPECT_EQ(result["backgroundTaskId"], "shell-test-1");
        EXPECT_EQ(result["stdout"], "");
      }
      EXPECT_FALSE(control->ended) << "the call answered only when the command ended";
      EXPECT_TRUE(process_with_marker_alive("3.7303")) << "moving the command stopped it";
      // Polling inside the coroutine keeps the runtime going, so the moved command can end and be
      // recorded before `block_on` returns.
      for (int i = 0; i < 1000 && !control->ended; ++i) co_await async::sleep(std::chrono::milliseconds(20));
    }(&bash, &ctx, control.get()));
    EXPECT_TRUE(control->ended);
    EXPECT_FALSE(control->waited);
    EXPECT_EQ(control->ended_id, "shell-test-1");
    EXPECT_EQ(control->ended_with["stdout"], "late-out");
    EXPECT_EQ(control->failed, std::nullopt);
  }
  {
    auto control = std::make_shared<ListingControl>();
    async::InterruptSignal interrupt;
    ToolContext ctx = ToolContext{}.with_task_control(control).with_interrupt(interrupt);
    std::thread raiser([interrupt] {
      alive_within("45.5101", std::chrono::seconds(20));
      interrupt.raise();
    });
    auto out = run_bash({{"command", "sleep 45.5101 | cat"}}, ctx);
    raiser.join();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().display(), "tool `Bash` was cancelled: Interrupted by user");
    EXPECT_TRUE(gone_within("45.5101", std::chrono::seconds(5)));
    // The interrupt came while the call still waited, so the command leaves the list as one that
    // was waited for, just like a command that ends by itself.
    EXPECT_TRUE(control->waited);
  }
  {
    auto control = std::make_shared<ListingControl>();
    async::Runtime rt;
    BashTool bash;
    ToolContext ctx = ToolContext{}.with_task_control(control);
    rt.block_on([](BashTool* tool, ToolContext* context) -> async::Task<void> {
      auto handle = async::spawn(tool->call(json::Value{{"command", "sleep 46.5101 | cat"}}, *context));
      for (int i = 0; i < 1000 && !process_with_marker_alive("46.5101"); ++i) co_await async::sleep(std::chrono::milliseconds(20));
      // No answer comes back from an aborted call, so the abort itself has to lead to both the
      // kill and `end_foreground_shell`.
      handle.abort();
      auto result = co_await handle.join();
      EXPECT_TRUE(result.cancelled());
    }(&bash, &ctx));
    EXPECT_TRUE(gone_within("46.5101", std::chrono::seconds(5)));
    EXPECT_TRUE(control->ended && control->waited) << "an abandoned call left its command listed";
  }
}

// A command the user moved to the background runs until it ends, past the default time-out (here
// shortened so the test need not wait a minute); a `timeout` its call named still stops it, and
// such a command is recorded as failed, not as done.
TEST(BashTool, AMovedCommandOutlivesTheDefaultTimeOutButNotOneItsCallNamed) {
  // Must stay below the 1.5-second sleeps used here, or the default would have no command to cut
  // short.
  constexpr std::uint64_t kShortDefaultMs = 500;
  struct Case {
    const char* name;
    json::Value input;
    std::string stdout_text;
    bool timed_out;
    std::optional<std::string> failed;
  };
  // Both rows work with a limit of 500 ms, one from the tool's default and one named by the call,
  // so the outcomes differ by where the limit comes from and not by its length. The first command
  // runs its 1.5 seconds and ends normally; the second is stopped after printing `begun`.
  const std::vector<Case> cases = {
      {"default time-out", {{"command", "sleep 1.5; echo late-out"}}, "late-out", false, std::nullopt},
      {"named time-out",
       {{"command", "echo begun; sleep 30.3131"}, {"timeout", kShortDefaultMs}},
       "begun",
       true,
       "Bash timed out: the command was stopped before it finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = std::make_shared<ListingControl>();
    async::Runtime rt;
    BashTool bash(kShortDefaultMs);
    ToolContext ctx = ToolContext{}.with_task_control(control);
    rt.block_on([](BashTool* tool, ToolContext* context, ListingControl* control, json::Value input) -> async::Task<void> {
      auto handle = async::spawn(tool->call(std::move(input), *context));
      // Waits for the announcement in steps of 5 ms instead of searching `/proc`: the move has to
      // come before the 500 ms are up, or the call would time out while it still waits.
      for (int i = 0; i < 1000 && !control->began; ++i) co_await async::sleep(std::chrono::milliseconds(5));
      control->move.raise();
      auto answered = co_await handle.join();
      // The task id in the answer proves that the move came before the time-out; without it the
      // checks after the coroutine would be about a different path.
      EXPECT_TRUE(answered.ok() && answered.value().ok() && answered.value().value().contains("backgroundTaskId"));
      for (int i = 0; i < 1000 && !control->ended; ++i) co_await async::sleep(std::chrono::milliseconds(20));
    }(&bash, &ctx, control.get(), c.input));
    ASSERT_TRUE(control->ended);
    EXPECT_FALSE(control->waited);
    EXPECT_EQ(control->ended_with["stdout"], c.stdout_text);
    EXPECT_EQ(control->ended_with["timedOut"], c.timed_out);
    EXPECT_EQ(control->failed, c.failed);
  }
  // The model's own call, never moved, keeps the default.
  auto control = std::make_shared<ListingControl>();
  async::Runtime rt;
  BashTool bash(kShortDefaultMs);
  ToolContext ctx = ToolContext{}.with_task_control(control);
  // The default of 500 ms passes during the sleep while the call still waits, so the command is
  // stopped. That is an ordinary result with `timedOut` set, not a failed call.
  auto waited = rt.block_on(bash.call(json::Value{{"command", "sleep 1.5; echo late-out"}}, ctx));
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(waited.value()["timedOut"], true);
}

TEST(BashTool, InterruptRaisedBeforeTheCallRunsNothing) {
  async::InterruptSignal interrupt;
  interrupt.raise();
  ToolContext ctx = ToolContext{}.with_interrupt(interrupt);
  auto out = run_bash({{"command", "sleep 44.5101"}}, ctx);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().display(), "tool `Bash` was cancelled: Interrupted by user");
  // Holds at the first look when nothing was started; the message above shows that the interrupt
  // ended the call, not a failure to start.
  EXPECT_TRUE(gone_within("44.5101", std::chrono::seconds(5)));
}

TEST(BashTool, StreamsItsOutputAsProgress) {
  auto [tx, rx] = async::channel<tool::ToolProgressEvent>();
  ToolContext ctx = ToolContext{}.with_progress(tx);
  // The pause splits `three` into two writes, which must still arrive as one line.
  ok_result({{"command", "echo one; echo two >&2; printf 'thr'; sleep 0.1; echo ee"}}, ctx);
  std::map<std::string, std::string> seen;
  // The call has ended by now and its events wait in the channel; `try_recv` empties it without
  // blocking.
  while (auto event = rx.try_recv()) {
    auto& text = seen[event->kind];
    // An event's text carries no final line feed, so events of one stream are joined with one. The
    // check then holds however the lines were divided among events, and the map leaves the order
    // between the streams open.
    text += (text.empty() ? "" : "\n") + event->text.value_or("");
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"stderr", "two"}, {"stdout", "one\nthree"}}));
}

// A flood of output reaches a watcher as a few events of its newest lines, not one per line.
TEST(BashTool, AFloodOfOutputIsCoalescedForWatchers) {
  auto [tx, rx] = async::channel<tool::ToolProgressEvent>();
  ToolContext ctx = ToolContext{}.with_progress(tx);
  auto r = ok_result({{"command", "seq 1 2000000"}}, ctx);
  std::vector<std::string> texts;
  while (auto event = rx.try_recv()) texts.push_back(event->text.value_or(""));
  ASSERT_FALSE(texts.empty());
  // A loose bound: events are spaced by time, so their number depends on how long the two million
  // lines take.
  EXPECT_LT(texts.size(), 400u);
  // The 64 bytes over the kept size leave room for the note about skipped lines.
  for (const auto& text : texts) EXPECT_LE(text.size(), kShellProgressKeep + 64);
  // The last event must reach the end of the output, so what is still held back when the command
  // ends has to be sent too.
  EXPECT_EQ(texts.back().substr(texts.back().size() - 8), "\n2000000");
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find(" lines skipped\n") != std::string::npos; }));
  // The result itself is unchanged: head and tail of the whole output.
  const std::string out = r["stdout"];
  EXPECT_EQ(out.substr(0, 8), "1\n2\n3\n4\n");
  EXPECT_EQ(out.substr(out.size() - 8), "\n2000000");
}

TEST(BashTool, ItsTextsOfferBackgroundRunsAndTheirReport) {
  BashTool bash;
  // The 600000 named in this text has to agree with the limit `InputRefusals` checks.
  EXPECT_EQ(bash.prompt(),
            "Executes a given bash command and returns its output.\n\nUse this for system commands and terminal "
            "operations that require shell execution. Prefer dedicated file/search/edit tools when available. "
            "Supports `timeout` in milliseconds (up to 600000) and `run_in_background` for long-running commands.");
  EXPECT_NE(std::string(bash.description())
                .find("\n - You can use the `run_in_background` parameter to run the command in the background. Only "
                      "use this if you don't need the result immediately and are OK being notified when the command "
                      "completes later. You do not need to use '&' at the end of the command when using this "
                      "parameter.\n\n# Committing changes with git\n"),
            std::string::npos);
  EXPECT_EQ(std::string(bash.description()).find("refused"), std::string::npos);
}

TEST(BashTool, InputRefusals) {
  struct Case {
    json::Value input;
    std::int64_t code;
    std::string message;
  };
  // For `timeout`, a number that is too small or has a fraction gets the `>= 1` message, while a
  // string or null gets the `when provided` one. The upper bound is inclusive: 600001 is refused
  // here and 600000 passes below.
  const Case cases[] = {
      {json::Value::array(), 400, "Bash input must be an object"},
      {{{"command", " \n\t"}}, 400, "Bash input requires a non-empty `command` string"},
      {{{"command", 5}}, 400, "Bash input requires a non-empty `command` string"},
      {{{"command", "ls"}, {"timeout", 0}}, 400, "`timeout` must be an integer >= 1"},
      {{{"command", "ls"}, {"timeout", -5}}, 400, "`timeout` must be an integer >= 1"},
      {{{"command", "ls"}, {"timeout", 1.5}}, 400, "`timeout` must be an integer >= 1"},
      {{{"command", "ls"}, {"timeout", "100"}}, 400, "`timeout` must be an integer when provided"},
      {{{"command", "ls"}, {"timeout", nullptr}}, 400, "`timeout` must be an integer when provided"},
      {{{"command", "ls"}, {"timeout", 600001}}, 400, "`timeout` exceeds max supported timeout of 600000ms"},
      {{{"command", "ls"}, {"run_in_background", "yes"}}, 400, "`run_in_background` must be a boolean when provided"},
      // Without a context nothing keeps background tasks.
      {{{"command", "ls"}, {"run_in_background", true}},
       401,
       "`run_in_background` is not yet supported in the tavik Bash slice; run the command without it"},
      {{{"command", "ls"}, {"dangerouslyDisableSandbox", 1}},
       400,
       "`dangerouslyDisableSandbox` must be a boolean when provided"},
  };
  async::Runtime rt;
  BashTool bash;
  for (const auto& c : cases) {
    auto out = rt.block_on(bash.call(c.input, ToolContext{}));
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().error_code(), c.code) << c.message;
    EXPECT_EQ(out.error().message(), c.message);
    // A refusal is a successful validation whose `result` is false, so `ok()` holds for bad input
    // as well. The message must equal that of the call, which keeps the two ways in from drifting
    // apart.
    auto v = rt.block_on(bash.validate_input(c.input));
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(v.value().result);
    EXPECT_EQ(v.value().message, c.message);
  }
  // The accepted side of the rules: the largest time-out, a null `dangerouslyDisableSandbox`,
  // although a null `timeout` is refused, and a key the tool does not know.
  auto fine = rt.block_on(bash.validate_input({{"command", "ls"},
                                               {"timeout", 600000},
                                               {"run_in_background", false},
                                               {"dangerouslyDisableSandbox", nullptr},
                                               {"other", 1}}));
  EXPECT_TRUE(fine.value().result);
}

TEST(BashTool, PermissionQuestion) {
  async::Runtime rt;
  BashTool bash;
  auto ask = rt.block_on(bash.check_permissions({{"command", "  git status \n"}}, ToolContext{}));
  ASSERT_TRUE(ask.ok());
  EXPECT_EQ(ask.value().prompt->title, "Run shell command");
  EXPECT_EQ(ask.value().prompt->message, "Bash wants to run: git status");
  // The question shows the command trimmed, but the input handed on stays as it was given, spaces
  // and line feed included.
  EXPECT_EQ(*ask.value().updated_input, (json::Value{{"command", "  git status \n"}}));
  // A blank command is not refused at this stage; the question just leaves the command out. The
  // refusal comes from the input checks.
  auto blank = rt.block_on(bash.check_permissions({{"command", "   "}}, ToolContext{}));
  EXPECT_EQ(blank.value().prompt->message, "Bash wants to run a command");
}

TEST(BashTool, StrictSandboxRefusesTheEscapeHatchUnlessExcluded) {
  // The list names what is excluded from the sandbox: `git --version` may therefore ask to disable
  // it, while `true` is denied for the same request and runs when it does not ask.
  tool::SandboxPolicy policy{{"git"}, true, true, 0};
  ToolContext ctx = ToolContext{}.with_sandbox_policy(policy);
  EXPECT_TRUE(run_bash({{"command", "git --version"}, {"dangerouslyDisableSandbox", true}}, ctx).ok());
  auto refused = run_bash({{"command", "true"}, {"dangerouslyDisableSandbox", true}}, ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), tool::ToolError::Kind::PermissionDenied);
  EXPECT_TRUE(run_bash({{"command", "true"}}, ctx).ok());
  // Only `mode` changes, and the request denied above goes through, so the denial depends on this
  // field as well as on the list.
  ctx.sandbox_policy->mode = 2;
  EXPECT_TRUE(run_bash({{"command", "true"}, {"dangerouslyDisableSandbox", true}}, ctx).ok());
}

TEST(BashTool, GitInATemporaryRepository) {
  TempDir dir;
  ToolContext ctx = ToolContext{}.with_cwd(dir.path());
  // Name and address are given with `-c`, so the commit does not depend on the machine's git
  // settings, and `--allow-empty` saves adding a file. The `&&` chain carries the failure of an
  // early step into the exit code.
  auto r = ok_result({{"command",
                       "git init -q -b main . && git -c user.email=t@e -c user.name=t commit -q --allow-empty -m first "
                       "&& git log --format=%s"}},
                     ctx);
  EXPECT_EQ(r["exitCode"], 0) << r.dump();
  EXPECT_EQ(r["stdout"], "first");
}

}  // namespace
}  // namespace tavik::tools_core

namespace tavik::tools_core {
namespace {

TEST(BashTool, ShellLookupSkipsEntriesThatMeanTheCurrentDirectory) {
  testing::TempDir repo("tavik-path-repo");
  testing::TempDir bin("tavik-path-bin");
  const std::string planted = repo.write("bash", "#!/bin/sh\necho planted\n");
  const std::string real = bin.write("bash", "#!/bin/sh\n");
  // The planted file is made executable too, or the lookup could pass it over for the wrong
  // reason.
  std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
  std::filesystem::permissions(real, std::filesystem::perms::owner_all);
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process. The checks below are EXPECTs, which carry
  // on after a failure, so the restore at the end is reached, and it comes before `repo` is
  // destroyed.
  std::filesystem::current_path(repo.path());
  struct Row {
    std::string path_list;
    std::optional<std::string> expected;
  };
  // An empty entry in a POSIX path list means the current directory, whether it comes from a
  // leading, trailing or doubled colon. Such entries and relative ones are skipped, so `bin` is
  // still found beside them, and a list of nothing else gives no result.
  const Row rows[] = {
      {":" + bin.path().string(), real},
      {bin.path().string() + "::", real},
      {".:" + bin.path().string(), real},
      {"", std::nullopt},
      {":", std::nullopt},
      {"./:relative/dir", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(find_executable("bash", row.path_list), row.expected) << row.path_list;
  std::filesystem::current_path(previous);
}

TEST(BashTool, TheShellIsGitBashOnWindowsElsePowerShellAndBashElsewhere) {
  int searches = 0;
  std::string found;
  // Counts its calls and returns what the test has put in `found`, so the Windows branches can be
  // checked on another system.
  const std::function<const std::string&()> git_bash = [&]() -> const std::string& {
    ++searches;
    return found;
  };
  ShellInvocation here = bash_invocation(false, git_bash, "echo hi");
  EXPECT_EQ(here.program, shell_program());
  EXPECT_EQ(here.args, (std::vector<std::string>{"-c", "echo hi"}));
  EXPECT_EQ(searches, 0) << "Git Bash is looked for only on Windows";

  found = "C:\\Program Files\\Git\\bin\\bash.exe";
  ShellInvocation git = bash_invocation(true, git_bash, "ls | wc -l");
  EXPECT_EQ(git.program, found);
  EXPECT_EQ(git.args, (std::vector<std::string>{"-c", "ls | wc -l"}));

  // With no Git Bash found, the choice falls to PowerShell, which gets the command with its spaces
  // untouched.
  found.clear();
  ShellInvocation powershell = bash_invocation(true, git_bash, "  dir  ");
  EXPECT_EQ(powershell.program, "powershell.exe");
  EXPECT_EQ(powershell.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "  dir  "}));
  // One search for each of the two Windows invocations and none for the first.
  EXPECT_EQ(searches, 2);
}

}  // namespace
}  // namespace tavik::tools_core
