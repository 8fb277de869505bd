/*
 * Drives long-lived children through process::Child on a real runtime: spawn one, take its pipe
 * ends, talk to it, then wait for it, terminate it or drop it. Pipe ends are moved out of the
 * child as objects of their own, so reading, writing and waiting can go on side by side. Failures
 * arrive as Result values, which the tests check before they touch the content. Where a shell
 * starts a background sleep it prints that pid first, and the test reads it back to see that the
 * whole process group died, not just the shell.
 */
#include "platform/process/child.hpp"

#include "platform/async/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process_test_support.hpp"

using namespace std::chrono_literals;
namespace async = tavik::async;
namespace process = tavik::process;
using async::Task;
using Clock = std::chrono::steady_clock;
using tavik::process::testing::process_gone;
using tavik::process::testing::sh;

namespace {

// Polls up to 300 times, 10 ms apart, so about 3 s at most, because a killed process does not
// vanish at once. It sleeps on the runtime instead of blocking the thread, so other tasks can go
// on between polls.
Task<bool> eventually_gone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (process_gone(pid)) co_return true;
    co_await async::sleep(10ms);
  }
  co_return false;
}

TEST(Child, TalksLineByLineOverPipes) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    process::Command c;
    c.program = "cat";
    auto spawned = co_await process::Child::spawn(c);
    CO_ASSERT_TRUE(spawned.ok());
    auto child = std::move(*spawned);
    auto in = child.take_stdin();
    auto out = child.take_stdout();
    CO_ASSERT_TRUE(in && out);
    // The end was moved out by the first take, so a second take gives nothing.
    EXPECT_FALSE(child.take_stdin().has_value());
    // The last message is empty on purpose: an empty line must come back as a present, empty
    // string, since nullopt means the end of the stream.
    for (std::string msg : {"{\"jsonrpc\":\"2.0\",\"id\":1}", "second", ""}) {
      EXPECT_TRUE((co_await in->write_all(msg + "\n")).ok());
      auto line = co_await out->read_line();
      CO_ASSERT_TRUE(line.ok() && line->has_value());
      EXPECT_EQ(**line, msg);
    }
    EXPECT_FALSE(child.try_wait().has_value());
    // cat ends only when its input does. Closing our end lets it exit with 0, which closes its
    // output and turns the next read into nullopt; without this line that read would wait forever.
    in->close();
    auto end = co_await out->read_line();
    CO_ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end->has_value());
    auto status = co_await child.wait();
    EXPECT_EQ(status.status, 0);
    EXPECT_FALSE(status.signal.has_value());
  }());
}

TEST(Child, LinesSplitAcrossChunksAndOverlongLines) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    // The pauses let the output arrive as "a\nb", "b\ncc" and "c". The reader has to join the
    // pieces into a, bb and ccc, and still deliver the last one, which has no line feed.
    auto spawned =
        co_await process::Child::spawn(sh("printf 'a\\nb'; sleep 0.05; printf 'b\\ncc'; sleep 0.05; printf 'c'"));
    CO_ASSERT_TRUE(spawned.ok());
    auto out = spawned->take_stdout();
    std::vector<std::string> lines;
    for (;;) {
      auto line = co_await out->read_line();
      CO_ASSERT_TRUE(line.ok());
      if (!*line) break;
      lines.push_back(**line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "ccc"}));
    EXPECT_EQ((co_await spawned->wait()).status, 0);

    // The reader tells a line cut at '\n' from a last one the stream ended without it.
    auto unended = co_await process::Child::spawn(sh("printf 'a\\r\\nb\\r'"));
    CO_ASSERT_TRUE(unended.ok());
    auto out3 = unended->take_stdout();
    std::vector<std::pair<std::string, bool>> ends;
    for (;;) {
      auto line = co_await out3->read_line();
      CO_ASSERT_TRUE(line.ok());
      if (!*line) break;
      // The flag speaks of the line just read, so it is asked before the next read_line.
      ends.emplace_back(**line, out3->line_ended_at_line_feed());
    }
    EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{"a\r", true}, {"b\r", false}}));
    EXPECT_FALSE(out3->read_error().has_value());
    EXPECT_EQ((co_await unended->wait()).status, 0);

    auto long_line = co_await process::Child::spawn(sh("head -c 5000 /dev/zero | tr '\\0' x"));
    CO_ASSERT_TRUE(long_line.ok());
    auto out2 = long_line->take_stdout();
    // 5000 bytes without a line feed against a limit of 1000: the reader reports an error instead
    // of handing out a cut line.
    auto r = co_await out2->read_line(1000);
    CO_ASSERT_TRUE(!r.ok());
    EXPECT_EQ(r.error().message(), "the child wrote a line longer than 1000 bytes");
  }());
}

TEST(Child, StdoutAndStderrReadConcurrently) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    // Each stream carries more than a pipe holds: reading one at a time would deadlock.
    auto spawned =
        co_await process::Child::spawn(sh("i=0; while [ $i -lt 10000 ]; do echo out-line-$i; echo err-line-$i >&2; "
                                          "i=$((i+1)); done"));
    CO_ASSERT_TRUE(spawned.ok());
    // The output is taken by value, so the coroutine's frame owns the pipe end while the task
    // runs. A read error ends the loop as the end of the stream does, and then shows as a count
    // below 10000.
    auto drain = [](process::ChildOutput o) -> Task<std::size_t> {
      std::size_t lines = 0;
      while (auto line = co_await o.read_line()) {
        if (!line.ok() || !*line) break;
        ++lines;
      }
      co_return lines;
    };
    // Both drains are running tasks before either is joined, so the order of the joins does not
    // matter.
    auto err = async::spawn(drain(std::move(*spawned->take_stderr())));
    auto out = async::spawn(drain(std::move(*spawned->take_stdout())));
    EXPECT_EQ((co_await out.join()).value(), 10000u);
    EXPECT_EQ((co_await err.join()).value(), 10000u);
    EXPECT_EQ((co_await spawned->wait()).status, 0);
  }());
}

TEST(Child, TerminateEscalatesToKillAfterGrace) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto spawned = co_await process::Child::spawn(sh("trap '' TERM; sleep 100 & echo $!; wait"));
    CO_ASSERT_TRUE(spawned.ok());
    auto out = spawned->take_stdout();
    // The pid is printed after the trap is set, so once this line is read SIGTERM is surely
    // ignored. The background sleep inherits that, which leaves SIGKILL as the way to end the
    // group: status 128 + 9 = 137, no sooner than the 200 ms grace.
    auto first = co_await out->read_line();
    CO_ASSERT_TRUE(first.ok() && first->has_value());
    pid_t grandchild = std::stoi(**first);
    auto t0 = Clock::now();
    auto status = co_await spawned->terminate(200ms);
    auto took = Clock::now() - t0;
    EXPECT_EQ(status.status, 128 + SIGKILL);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(co_await eventually_gone(grandchild));
    // A polite child ends on SIGTERM.
    auto polite = co_await process::Child::spawn(sh("sleep 100"));
    CO_ASSERT_TRUE(polite.ok());
    EXPECT_EQ((co_await polite->terminate(5s)).status, 128 + SIGTERM);
  }());
}

TEST(Child, DroppingARunningChildKillsItsGroup) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    // Both pids outlive the inner scope, whose end destroys the child object while its shell still
    // sits in wait.
    pid_t grandchild = -1;
    pid_t child_pid = -1;
    {
      auto spawned = co_await process::Child::spawn(sh("sleep 100 & echo $!; wait"));
      CO_ASSERT_TRUE(spawned.ok());
      child_pid = spawned->pid();
      auto out = spawned->take_stdout();
      auto first = co_await out->read_line();
      CO_ASSERT_TRUE(first.ok() && first->has_value());
      grandchild = std::stoi(**first);
    }
    EXPECT_TRUE(co_await eventually_gone(grandchild));
    EXPECT_TRUE(co_await eventually_gone(child_pid));
  }());
}

TEST(Child, WaitIsCancellableAndWritesToAGoneChildFail) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto spawned = co_await process::Child::spawn(sh("read line; exit 4"));
    CO_ASSERT_TRUE(spawned.ok());
    // Shared, because the waiting task holds the child too and is aborted while this test goes on
    // using it.
    auto child = std::make_shared<process::Child>(std::move(*spawned));
    auto waiter = async::spawn(
        [](std::shared_ptr<process::Child> c) -> Task<process::ExitStatus> { co_return co_await c->wait(); }(child));
    // Gives the waiter time to get into wait() before it is aborted.
    co_await async::sleep(20ms);
    waiter.abort();
    EXPECT_TRUE((co_await waiter.join()).cancelled());
    EXPECT_FALSE(child->try_wait().has_value()) << "cancelling the wait leaves the child be";

    auto in = child->take_stdin();
    EXPECT_TRUE((co_await in->write_all("go\n")).ok());
    EXPECT_EQ((co_await child->wait()).status, 4);
    // The shell has been reaped, so nobody reads the pipe any more and the write fails as an error
    // value; SIGPIPE must not end this process.
    std::string big(1 << 20, 'x');
    auto late = co_await in->write_all(big);
    CO_ASSERT_TRUE(!late.ok());
    EXPECT_EQ(late.error().message(), "cannot write to the child's stdin: Broken pipe");
    EXPECT_EQ(late.error().reason(), "Broken pipe");
  }());
}

TEST(Child, SpawnFailureIsAnError) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    process::Command c;
    c.program = "tavik-no-such-server";
    // The failure comes from spawn itself, not as an exit status of 127 as a shell would give.
    auto r = co_await process::Child::spawn(c);
    CO_ASSERT_TRUE(!r.ok());
    EXPECT_EQ(r.error().message(), "failed to spawn `tavik-no-such-server`: No such file or directory");
  }());
}

}  // namespace
