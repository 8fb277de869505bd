/*
 * Checks how `OutputProgress` gathers chunks of shell output into progress events. `play` feeds a
 * case's chunks in with made-up times, ends with a final flush and returns the events as text, so
 * the 100 ms step is tested without waiting. Output that comes within a step of the last event is
 * held and joined with what follows, and when it outgrows `keep` the newest part stays.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/async/channel.hpp"
#include "tools-core/output_progress.hpp"

namespace tavik::tools_core {
namespace {

using namespace std::chrono_literals;
using Clock = OutputProgress::Clock;

struct Chunk {
  bool is_stdout;
  std::string bytes;
  Clock::duration at;  // after the start
};

struct Case {
  const char* name;
  std::size_t keep;
  std::vector<Chunk> chunks;
  // Every event as "kind: text", the final flush included.
  std::vector<std::string> events;
};

std::vector<std::string> play(const Case& c) {
  auto [tx, rx] = async::channel<tool::ToolProgressEvent>();
  OutputProgress live(tx, 100ms, c.keep);
  const auto start = Clock::now() + 1h;  // well past the first step: the first chunk goes out at once
  for (const auto& chunk : c.chunks) live.add(chunk.is_stdout, chunk.bytes, start + chunk.at);
  // The final flush sends what is still held, unfinished lines included, with stdout before
  // stderr: in the third case `more` comes out ahead of `err`, though it was added later.
  live.flush(/*finished=*/true, start + 1h);
  std::vector<std::string> seen;
  while (auto event = rx.try_recv()) seen.push_back(event->kind + ": " + event->text.value_or("<none>"));
  return seen;
}

std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(OutputProgress, CoalescesWithinAStepAndKeepsTheNewestOutput) {
  const std::vector<Case> cases = {
      {"first chunk at once, the rest at the end", 1024,
       {{true, "a\n", 0ms}, {true, "b\n", 10ms}, {true, "c\n", 20ms}},
       {"stdout: a", "stdout: b\nc"}},
      {"a step apart, separate events", 1024,
       {{true, "a\n", 0ms}, {true, "b\n", 150ms}, {true, "c\n", 300ms}},
       {"stdout: a", "stdout: b", "stdout: c"}},
      {"streams apart, each in its own events", 1024,
       {{true, "out\n", 0ms}, {false, "err\n", 5ms}, {true, "more\n", 6ms}},
       {"stdout: out", "stdout: more", "stderr: err"}},
      {"an unfinished line waits for its end", 1024,
       {{true, "par", 0ms}, {true, "tial\nnext", 200ms}},
       {"stdout: partial", "stdout: next"}},
      {"CR LF and invalid UTF-8 read as the result's lines", 1024,
       {{true, "one\r\ntw\xffo\r\n", 0ms}},
       {"stdout: one\ntw\xEF\xBF\xBDo"}},
      {"a flood keeps its newest lines and counts the rest", 64,
       {{true, "x\n", 0ms}, {true, lines(1, 1000), 1ms}},
       {"stdout: x", "stdout: … +993 lines skipped\n" + lines(994, 1000).substr(0, lines(994, 1000).size() - 1)}},
      {"a line that never ends is cut", 16,
       {{true, std::string(100, 'z'), 0ms}},
       {"stdout: " + std::string(16, 'z')}},
  };
  for (const auto& c : cases) EXPECT_EQ(play(c), c.events) << c.name;
}

TEST(OutputProgress, NothingPendingSendsNothing) {
  auto [tx, rx] = async::channel<tool::ToolProgressEvent>();
  OutputProgress live(tx, 100ms, 1024);
  live.flush();
  live.flush(/*finished=*/true);
  EXPECT_FALSE(rx.try_recv().has_value());
}

}  // namespace
}  // namespace tavik::tools_core
