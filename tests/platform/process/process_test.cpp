/*
 * Runs real shell commands through process::run and checks the outcome: captured bytes, exit
 * status, signal, time-out, cancellation and the output cap. Many tests go through run_blocking,
 * which holds the calling thread on a fresh runtime; those that need other work beside the command
 * drive a runtime of their own. A command that cannot start makes the Result an error, while a
 * non-zero exit, a time-out or a cancel arrives inside an ok Result. The tests of killing have the
 * shell print the pid of a background sleep, take it from the output and poll until that process
 * is gone.
 */
#include "platform/process/process.hpp"
#include "platform/process/inherited_env.hpp"

#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/process/process_test_support.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
namespace async = tavik::async;
namespace process = tavik::process;
using async::Task;
using Clock = std::chrono::steady_clock;
using tavik::process::testing::process_gone;
using tavik::process::testing::sh;

namespace {

// Runs one command on a fresh runtime.
tavik::Result<process::Outcome> run_blocking(process::Command c) {
  async::Runtime rt;
  // Returns only when the command is over, so callbacks in the command may refer to the caller's
  // locals.
  return rt.block_on(process::run(std::move(c)));
}

// Waits up to 200 times 10 ms, about 2 s. It blocks the thread, so inside a coroutine it would
// stall the runtime; tests there poll with async::sleep instead.
bool eventually_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Splits at white space and expects numbers only: std::stol throws on any other word, so a command
// whose output comes here must print nothing but pids.
std::vector<pid_t> pids_in(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  std::string word;
  while (in >> word) pids.push_back(static_cast<pid_t>(std::stol(word)));
  return pids;
}

TEST(Process, CapturesBothStreamsAndExitCode) {
  auto r = run_blocking(sh("printf 'hello\\n'; printf 'oops\\n' >&2; exit 3"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 3);
  EXPECT_FALSE(r->signal.has_value());
  EXPECT_EQ(r->out.bytes, "hello\n");
  EXPECT_EQ(r->err.bytes, "oops\n");
  EXPECT_FALSE(r->success());
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->cancelled);

  // Merged, the streams must keep the order of the writes across both: a, b, c in one text, and
  // not a byte counted for err.
  auto merged = sh("echo a; echo b >&2; echo c");
  merged.merge_stderr = true;
  auto m = run_blocking(merged);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->out.bytes, "a\nb\nc\n");
  EXPECT_EQ(m->err.total, 0u);
  EXPECT_TRUE(m->success());
}

TEST(Process, ExitBySignalIs128PlusSignal) {
  struct Case {
    const char* name;
    int sig;
  };
  // TERM is 15, so the status is 143; INT is 2, so 130. The signal is also reported on its own,
  // which tells a killed shell from one that ran `exit 143`. A signal the command sent itself is
  // no time-out.
  for (auto c : {Case{"TERM", SIGTERM}, Case{"KILL", SIGKILL}, Case{"INT", SIGINT}, Case{"HUP", SIGHUP}}) {
    auto r = run_blocking(sh(std::string("kill -") + c.name + " $$"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 128 + c.sig) << c.name;
    EXPECT_EQ(r->signal, c.sig) << c.name;
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(Process, SpawnFailuresNameTheProgram) {
  process::Command missing;
  missing.program = "tavik-no-such-program-here";
  auto r = run_blocking(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to spawn `tavik-no-such-program-here`: No such file or directory");

  // A name with a slash is not searched for on PATH, yet the message has the same form.
  process::Command by_path;
  by_path.program = "/nonexistent/dir/tool";
  auto p = run_blocking(by_path);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "failed to spawn `/nonexistent/dir/tool`: No such file or directory");

  tavik::testing::TempDir dir{"tavik-process"};
  // A program whose path holds ": ", as the platform's words that follow it may.
  std::filesystem::create_directory(dir.path() / "a: b");
  auto not_exec = dir.path() / "a: b" / "script";
  // The temporary stream closes the file at the end of the statement. The file gets no execute
  // permission, so starting it is refused although it exists.
  std::ofstream(not_exec) << "#!/bin/sh\necho hi\n";
  process::Command denied;
  denied.program = not_exec.string();
  auto d = run_blocking(denied);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "failed to spawn `" + not_exec.string() + "`: Permission denied");
  // A caller with words of its own gets the platform's alone; any other error stays whole.
  EXPECT_EQ(d.error().reason(), "Permission denied");
  EXPECT_EQ(tavik::Error("broken pipe").reason(), "broken pipe");

  // Here the program exists and the directory does not, so the message must name the directory.
  // Its name holds ": " as well: cutting the message at the last colon would lose the part of the
  // reason that says which directory was meant.
  auto bad_cwd = sh("true");
  bad_cwd.cwd = dir.path() / "missing: here";
  auto c = run_blocking(bad_cwd);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "failed to spawn `sh`: working directory `" + (dir.path() / "missing: here").string() +
                                     "`: No such file or directory");
  EXPECT_EQ(c.error().reason(),
            "working directory `" + (dir.path() / "missing: here").string() + "`: No such file or directory");
}

TEST(Process, TimeoutKillsTheWholeGroupPromptly) {
  // The shell's background child holds the output pipe open: only killing the group ends it. The
  // time-out leaves a loaded machine room to print the pid first; the long grace shows the group
  // ends on SIGTERM without waiting for it.
  auto c = sh("sleep 100 & echo $!; sleep 100");
  c.timeout = 1s;
  c.kill_grace = 20s;
  auto t0 = Clock::now();
  auto r = run_blocking(c);
  auto took = Clock::now() - t0;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->cancelled);
  EXPECT_EQ(r->status, 128 + SIGTERM);
  EXPECT_EQ(r->signal, SIGTERM);
  // At least the 1 s time-out, and well below the 21 s it would take if the grace were waited out
  // as well.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s);
  auto pids = pids_in(r->out.bytes);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(eventually_gone(pids[0])) << "grandchild " << pids[0] << " survived";
}

TEST(Process, TermIgnoringGroupIsKilledAfterGrace) {
  // Cancelled once the trap is surely in place (the first line is printed after it).
  async::InterruptSignal stop;
  Clock::time_point cancelled_at;
  auto c = sh("trap '' TERM; sleep 100 & echo $!; sleep 100");
  c.kill_grace = 300ms;
  c.interrupt = stop;
  // The one short pid line is all the output, so this is expected to run once; a later call would
  // move cancelled_at and shorten the measured time.
  c.on_output = [&](process::Stream, std::string_view) {
    cancelled_at = Clock::now();
    stop.raise();
  };
  auto r = run_blocking(c);
  auto took = Clock::now() - cancelled_at;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->cancelled);
  // The background sleep inherits the ignored SIGTERM from the shell, so the group lives through
  // the grace and ends by SIGKILL: 128 + 9 = 137.
  EXPECT_EQ(r->status, 128 + SIGKILL);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  auto pids = pids_in(r->out.bytes);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(eventually_gone(pids[0]));
}

TEST(Process, StoppedChildEndsOnTermWithoutWaitingForKill) {
  // A stopped process does not act on SIGTERM until it is continued. To end with that signal well
  // inside the 10 s grace, the group has to be continued as well as signalled.
  auto c = sh("echo ready; kill -STOP $$; sleep 100");
  c.timeout = 200ms;
  c.kill_grace = 10s;
  auto t0 = Clock::now();
  auto r = run_blocking(c);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->status, 128 + SIGTERM);
  EXPECT_LT(Clock::now() - t0, 5s);
}

TEST(Process, InterruptSignalFromAnotherThreadCancels) {
  async::Runtime rt;
  async::InterruptSignal stop;
  auto c = sh("sleep 100 & echo $!; sleep 100");
  c.interrupt = stop;
  // The other thread raises once the pid line is out, however long the shell took to start.
  std::promise<void> printed;
  auto printed_done = printed.get_future();
  // Output may come in several chunks, and setting a promise twice throws, so the flag lets only
  // the first call through.
  c.on_output = [&printed, said = false](process::Stream, std::string_view) mutable {
    if (!std::exchange(said, true)) printed.set_value();
  };
  Clock::time_point raised_at;
  // The signal is captured by value, the future and the time by reference; both outlive the thread
  // because it is joined below. The 60 s limit keeps the thread from waiting forever if nothing is
  // printed.
  std::thread ui([stop, &printed_done, &raised_at] {
    printed_done.wait_for(60s);
    raised_at = Clock::now();
    stop.raise();
  });
  auto r = rt.block_on(process::run(c));
  // Joined before raised_at is read: the join is what makes the other thread's write visible here.
  ui.join();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timed_out);
  EXPECT_LT(Clock::now() - raised_at, 2s);
  auto pids = pids_in(r->out.bytes);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(eventually_gone(pids[0]));
}

TEST(Process, AbortingTheAwaitingTaskKillsTheGroup) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    std::string seen;
    auto c = sh("sleep 100 & echo $!; sleep 100");
    c.on_output = [&seen](process::Stream, std::string_view chunk) { seen.append(chunk); };
    auto h = async::spawn(process::run(c));
    // Waits up to 2 s for the whole pid line, sleeping on the runtime so that the spawned command
    // can make progress meanwhile.
    for (int i = 0; i < 200 && seen.find('\n') == std::string::npos; ++i) {
      co_await async::sleep(10ms);
    }
    CO_ASSERT_TRUE(seen.find('\n') != std::string::npos);
    auto t0 = Clock::now();
    h.abort();
    auto r = co_await h.join();
    EXPECT_TRUE(r.cancelled());
    // The join must come back quickly after an abort, without waiting for the group to die; the
    // loop below gives that up to 3 s more.
    EXPECT_LT(Clock::now() - t0, 500ms);
    auto pids = pids_in(seen);
    CO_ASSERT_TRUE(pids.size() == 1u);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
      co_await async::sleep(10ms);
      gone = process_gone(pids[0]);
    }
    EXPECT_TRUE(gone);
  }());
}

TEST(Process, RuntimeTornDownUnderARunningChildKillsItsGroup) {
  // Declared outside the runtime's scope, since the detached command appends to it for as long as
  // the runtime lives.
  std::string seen;
  {
    async::Runtime rt;
    rt.block_on([](std::string* out) -> Task<void> {
      auto c = sh("sleep 100 & echo $!; sleep 100");
      c.on_output = [out](process::Stream, std::string_view chunk) { out->append(chunk); };
      // Detached, so nothing awaits it: block_on returns when the outer coroutine does, with the
      // command still running, and the runtime is then destroyed under it.
      async::spawn(process::run(c)).detach();
      for (int i = 0; i < 300 && out->find('\n') == std::string::npos; ++i) {
        co_await async::sleep(10ms);
      }
    }(&seen));
  }
  auto pids = pids_in(seen);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(eventually_gone(pids[0]));
}

TEST(Process, BigStdinThroughCatWhileOutputIsRead) {
  std::string input;
  // 10 MiB is far more than a pipe holds. cat stops reading once its own output pipe is full, so
  // writing all the input before reading any output would deadlock.
  input.reserve(10u << 20);
  for (std::size_t i = 0; input.size() < (10u << 20); ++i) {
    input += "line " + std::to_string(i) + " of the input that cat must echo back\n";
  }
  process::Command c;
  c.program = "cat";
  c.stdin_data = input;
  // Above the size of the input, so nothing is dropped and the echo can be compared byte for byte.
  c.output_cap = 32u << 20;
  c.timeout = 60s;
  auto r = run_blocking(c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(r->out.truncated);
  EXPECT_EQ(r->out.total, input.size());
  // Compared as a bool, so that a mismatch does not print both 10 MiB texts.
  EXPECT_TRUE(r->out.bytes == input);

  // A child that stops reading early: no SIGPIPE here, the rest is discarded.
  process::Command head;
  head.program = "head";
  head.args = {"-c", "10"};
  head.stdin_data = input;
  auto h = run_blocking(head);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->status, 0);
  EXPECT_EQ(h->out.bytes, input.substr(0, 10));
  // head stops after ten bytes, with most of the input unsent; the broken pipe that follows is not
  // recorded as an error.
  EXPECT_EQ(h->stdin_error, std::nullopt);

  // One that never reads it: the write meets a closed pipe, which is no failure of the run.
  auto ignoring = sh("exit 4");
  ignoring.stdin_data = input;
  auto i = run_blocking(ignoring);
  ASSERT_TRUE(i.ok());
  EXPECT_EQ(i->status, 4);
  EXPECT_EQ(i->stdin_error, std::nullopt);
  EXPECT_EQ(i->wait_error, std::nullopt);
}

// A parent that ignores SIGCHLD leaves that to us, and the kernel then reaps our children: the
// exit status is lost, and the outcome says why its status is -1.
TEST(Process, ChildReapedByTheKernelIsAWaitError) {
  // The disposition belongs to the whole process, so it is kept here and put back right after the
  // run, before an assertion can leave the test early.
  auto* previous = std::signal(SIGCHLD, SIG_IGN);
  auto r = run_blocking(sh("printf out; exit 3"));
  std::signal(SIGCHLD, previous);
  ASSERT_TRUE(r.ok());
  // The shell's exit status 3 is lost, so -1 stands in for it, but the output was still read in
  // full.
  EXPECT_EQ(r->status, -1);
  EXPECT_EQ(r->wait_error, "No child processes");
  EXPECT_EQ(r->out.bytes, "out");
  // Output read short fails the run whatever status the child had.
  process::Outcome read_short;
  read_short.wait_error = "Input/output error";
  EXPECT_FALSE(read_short.success());
}

TEST(Process, OutputCapKeepsHeadAndTail) {
  auto c = sh("seq 1 100000");
  // The cap is split evenly: the first 500 and the last 500 bytes stay. seq writes 588895 bytes
  // here, so total is 588895 and dropped is 587895.
  c.output_cap = 1000;
  auto r = run_blocking(c);
  ASSERT_TRUE(r.ok());
  std::string full;
  for (int i = 1; i <= 100000; ++i) full += std::to_string(i) + "\n";
  EXPECT_TRUE(r->out.truncated);
  EXPECT_EQ(r->out.total, full.size());
  EXPECT_EQ(r->out.bytes.size(), 1000u);
  EXPECT_EQ(r->out.dropped, full.size() - 1000);
  EXPECT_EQ(r->out.head(), full.substr(0, 500));
  EXPECT_EQ(r->out.tail(), full.substr(full.size() - 500));

  // The buffer on its own, with chunks of every size around the cap.
  for (std::size_t chunk : {1u, 7u, 499u, 500u, 501u, 4096u}) {
    // Chunks of 499, 500 and 501 bytes end just before, at and just after the edge of the 500-byte
    // head, and one of 4096 is larger than the whole cap. The result must not depend on how the
    // text was cut.
    process::CaptureBuffer buf(1000);
    for (std::size_t at = 0; at < full.size(); at += chunk) {
      buf.append(std::string_view(full).substr(at, chunk));
    }
    // finish() is called on an rvalue, so the buffer is given up here and not used again.
    auto cap = std::move(buf).finish();
    EXPECT_EQ(cap.head(), full.substr(0, 500)) << chunk;
    EXPECT_EQ(cap.tail(), full.substr(full.size() - 500)) << chunk;
  }
  // Below the cap nothing is cut, and head() is the whole text.
  process::CaptureBuffer small(1000);
  small.append("short");
  auto s = std::move(small).finish();
  EXPECT_FALSE(s.truncated);
  EXPECT_EQ(s.bytes, "short");
  EXPECT_EQ(s.head(), "short");
}

TEST(Process, EnvironmentAndWorkingDirectoryAreHonoured) {
  tavik::testing::TempDir dir{"tavik-process"};
  ::setenv("TAVIK_PROCESS_TEST_INHERITED", "yes", 1);
  ::setenv("TAVIK_PROCESS_TEST_REMOVED", "no", 1);
  // `${NAME-unset}` prints "unset" only if the variable is absent, not if it is empty, so this
  // tells a removed variable from an emptied one.
  auto c =
      sh("pwd; echo \"$TAVIK_PROCESS_TEST_INHERITED/$TAVIK_PROCESS_TEST_SET/"
         "${TAVIK_PROCESS_TEST_REMOVED-unset}\"");
  c.cwd = dir.path();
  c.env = {{"TAVIK_PROCESS_TEST_SET", "set"}, {"TAVIK_PROCESS_TEST_INHERITED", "overridden"}};
  c.env_remove = {"TAVIK_PROCESS_TEST_REMOVED"};
  auto r = run_blocking(c);
  ASSERT_TRUE(r.ok());
  // Compared with the canonical path, as the temporary directory may be reached through a symlink.
  EXPECT_EQ(r->out.bytes, std::filesystem::canonical(dir.path()).string() + "\noverridden/set/unset\n");

  // A clean environment: only what is given, and the program is found on the given PATH.
  auto clean = sh("env");
  clean.program = "sh";
  clean.inherit_env = false;
  clean.env = {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}};
  auto e = run_blocking(clean);
  ASSERT_TRUE(e.ok());
  // Searched for instead of compared whole, because a shell may add variables of its own, such as
  // PWD.
  EXPECT_NE(e->out.bytes.find("ONLY=this\n"), std::string::npos);
  EXPECT_EQ(e->out.bytes.find("TAVIK_PROCESS_TEST_INHERITED"), std::string::npos);

  // The program is looked up on the PATH given to the child, not on this process's: the temporary
  // directory holds no sh, so the spawn fails.
  process::Command not_on_path = sh("true");
  not_on_path.inherit_env = false;
  not_on_path.env = {{"PATH", dir.path().string()}};
  auto n = run_blocking(not_on_path);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "failed to spawn `sh`: No such file or directory");
}

// A variable the program hands to its children without writing its own environment: children
// see it (over the environment's value), a command's own settings still win, and getenv in this
// process is untouched.
TEST(Process, InheritedVariablesReachChildrenWithoutTouchingTheEnvironment) {
  ::setenv("TAVIK_PROCESS_TEST_HANDED", "from-environment", 1);
  process::set_inherited_variable("TAVIK_PROCESS_TEST_HANDED", "first");
  process::set_inherited_variable("TAVIK_PROCESS_TEST_HANDED", "handed");  // the later value wins
  process::set_inherited_variable("TAVIK_PROCESS_TEST_OVERRIDDEN", "handed");
  process::set_inherited_variable("TAVIK_PROCESS_TEST_DROPPED", "handed");
  auto c =
      sh("echo \"$TAVIK_PROCESS_TEST_HANDED/$TAVIK_PROCESS_TEST_OVERRIDDEN/${TAVIK_PROCESS_TEST_DROPPED-unset}\"; "
         "env | grep -c '^TAVIK_PROCESS_TEST_HANDED='");
  c.env = {{"TAVIK_PROCESS_TEST_OVERRIDDEN", "own"}};
  c.env_remove = {"TAVIK_PROCESS_TEST_DROPPED"};
  auto r = run_blocking(c);
  ASSERT_TRUE(r.ok());
  // The 1 is grep's count: the handed value replaces the one from the environment instead of
  // adding a second entry of the same name.
  EXPECT_EQ(r->out.bytes, "handed/own/unset\n1\n");
  EXPECT_STREQ(std::getenv("TAVIK_PROCESS_TEST_HANDED"), "from-environment");
  // child_variable answers as a child would see it: the handed value before the environment's, the
  // environment's if nothing was handed down, and nullopt if there is neither.
  EXPECT_EQ(process::child_variable("TAVIK_PROCESS_TEST_HANDED"), "handed");
  EXPECT_EQ(process::child_variable("PATH"), std::string(std::getenv("PATH")));
  EXPECT_EQ(process::child_variable("TAVIK_PROCESS_TEST_NEVER_SET"), std::nullopt);

  auto clean = sh("echo \"${TAVIK_PROCESS_TEST_HANDED-unset}\"");
  // Given as a full path, because the clean environment has no PATH to find sh on.
  clean.program = "/bin/sh";
  clean.inherit_env = false;
  auto e = run_blocking(clean);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->out.bytes, "unset\n") << "a clean environment gets nothing handed down";
}

TEST(Process, OutputStreamsAsItArrives) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    std::vector<std::pair<std::string, Clock::time_point>> chunks;
    auto c = sh("echo first; sleep 0.3; echo second >&2");
    // Notes when each chunk arrived. The shell sleeps 0.3 s between its two lines, so the first
    // must be seen over 200 ms before the run ends; output handed over only at the end would fail
    // that.
    c.on_output = [&chunks](process::Stream s, std::string_view chunk) {
      chunks.emplace_back((s == process::Stream::out ? "out:" : "err:") + std::string(chunk), Clock::now());
    };
    auto r = co_await process::run(c);
    auto end = Clock::now();
    CO_ASSERT_TRUE(r.ok());
    CO_ASSERT_TRUE(chunks.size() == 2u);
    EXPECT_EQ(chunks[0].first, "out:first\n");
    EXPECT_EQ(chunks[1].first, "err:second\n");
    EXPECT_GT(end - chunks[0].second, 200ms) << "the first chunk came only at the end";
  }());
}

TEST(Process, BackgroundDescendantHoldingThePipeDoesNotHoldTheCall) {
  auto c = sh("sleep 30 & echo $!");
  // The background sleep inherits the output pipe, so its end would not come for 30 s. Once the
  // shell has exited, the run goes on reading for this long at most and then returns.
  c.exit_drain = 200ms;
  auto t0 = Clock::now();
  auto r = run_blocking(c);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(r->timed_out);
  auto pids = pids_in(r->out.bytes);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(process_gone(pids[0])) << "a normal exit leaves background jobs alone";
  ::kill(pids[0], SIGKILL);
}

TEST(Process, ChildGetsDefaultSignalsAndNoStrayDescriptors) {
  // SIGPIPE is ignored in this process; the child must still die of it like any program.
  auto r = run_blocking(sh("(yes; echo $? >&2) | head -n 1 >/dev/null"));
  ASSERT_TRUE(r.ok());
  // 128 + 13 for SIGPIPE. Had the child inherited the ignored signal, yes would meet a write error
  // and exit with a status of its own.
  EXPECT_EQ(r->err.bytes, "141\n");
  // stdin is /dev/null unless bytes are given.
  auto in = run_blocking(sh("cat; echo end"));
  ASSERT_TRUE(in.ok());
  // cat finds the end of its input at once; a stdin inherited from this process could keep it
  // waiting.
  EXPECT_EQ(in->out.bytes, "end\n");
  // Only 0, 1 and 2 are open in the child.
  int leak = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  // The descriptor opened above would pass through a plain fork and exec, and its number would
  // show up in this listing.
  auto fds = run_blocking(sh("ls /proc/$$/fd"));
  ::close(leak);
  ASSERT_TRUE(fds.ok());
  EXPECT_EQ(fds->out.bytes, "0\n1\n2\n");
}

}  // namespace
