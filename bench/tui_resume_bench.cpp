// A long conversation brought back with `tavik --continue`: the real binary on a pseudo-terminal,
// timed from its launch to its last answer on the screen, with its processor time then and its
// resident memory once it has settled (a long conversation's end is shown, and held, without the
// rows above it until the user goes up to them), and the processor time the way up then takes (80
// pages, then the top). Each iteration brings back a stored conversation of N entries (written by
// the store itself, a rewind fork every 1,000 entries, about 0.4 KB an entry) and one of a single
// prompt and answer, so the ratio of their times and the memory the long one holds beyond the
// short one (per entry, and against the size of its file) come from the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "large_transcript.hpp"
#include "session/paths.hpp"
#include "session/transcript_file.hpp"
#include "session/transcript_load.hpp"
#include "tui/runner/transcript_replay.hpp"
#include "tui/state/transcript_state.hpp"
#include "tui_pty.hpp"

namespace {

using tavik::bench::Clock;
using tavik::bench::PtyTavik;
using tavik::bench::Sandbox;

constexpr const char* kSession = "sess-resume-bench";
constexpr std::string_view kLastAnswer = "the-last-answer-of-the-bench";
// Pages gone up from the end: past the rows shown first, on the bench's terminal.
constexpr int kPagesUp = 80;

// The conversation's entries and then its last answer, which ends the active branch; gives the
// size of the file.
double store_conversation(const Sandbox& box, int entries) {
  namespace store = tavik::session;
  const auto path =
      store::ensure_transcript_path(box.root() / "config" / "projects", (box.root() / "work").string(), kSession);
  if (!path) return 0;
  const std::string last = tavik::bench::write_large_transcript(*path, 11, 0, entries - 1);
  store::TranscriptEntry answer = store::TranscriptEntry::make(
      "assistant", {{"message",
                     {{"role", "assistant"},
                      {"content", tavik::json::Value::array({{{"type", "text"}, {"text", std::string(kLastAnswer)}}})}}}});
  if (!last.empty()) answer.parent_uuid = last;
  std::ofstream(*path, std::ios::binary | std::ios::app) << store::encode_transcript_line(answer).line;
  return static_cast<double>(std::filesystem::file_size(*path));
}

struct Resumed {
  double shown_ms = 0;
  double cpu_ms = 0;
  double settled_cpu_ms = 0;
  double rss_mib = 0;        // once settled
  double pages_cpu_ms = 0;   // then `kPagesUp` pages up from the end
  double top_cpu_ms = 0;     // and then the way to the top
};

// Until its processor time stays still for a while (at most a few seconds): the interface has
// nothing left to do with the conversation.
void settle(PtyTavik& tavik) {
  double cpu = tavik.cpu_seconds();
  for (int i = 0; i < 30; ++i) {
    tavik.drain_for(std::chrono::milliseconds(100));
    const double now = tavik.cpu_seconds();
    if (now == cpu) return;
    cpu = now;
  }
}

bool resume(const Sandbox& box, Resumed& out) {
  PtyTavik tavik(box, {"--continue"});
  if (!tavik.read_until(kLastAnswer, std::chrono::seconds(60))) return false;
  out.shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - tavik.started()).count();
  out.cpu_ms = tavik.cpu_seconds() * 1000.0;
  settle(tavik);
  out.settled_cpu_ms = tavik.cpu_seconds() * 1000.0;
  out.rss_mib = tavik.rss_mib();
  // The user goes up from the end a page at a time, at about the pace of a held key, and then to
  // the top: what the rows above the end cost once they are wanted.
  for (int i = 0; i < kPagesUp; ++i) {
    tavik.write("\x1b[5~");
    tavik.drain_for(std::chrono::milliseconds(20));
  }
  settle(tavik);
  const double paged = tavik.cpu_seconds() * 1000.0;
  out.pages_cpu_ms = paged - out.settled_cpu_ms;
  tavik.write("\x1b[1;5H");
  settle(tavik);
  out.top_cpu_ms = tavik.cpu_seconds() * 1000.0 - paged;
  return true;
}

void BM_TuiContinueLongConversation(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  Sandbox one_cycle;
  Sandbox long_one;
  store_conversation(one_cycle, 2);
  const double file_bytes = store_conversation(long_one, entries);
  Resumed shorter;
  Resumed longer;
  for (auto _ : state) {
    if (!resume(one_cycle, shorter) || !resume(long_one, longer)) {
      state.SkipWithError("the last answer did not show within 60 s");
      return;
    }
    state.SetIterationTime(longer.shown_ms / 1000.0);
  }
  const double extra_mib = longer.rss_mib - shorter.rss_mib;
  state.counters["file_MiB"] = file_bytes / (1024.0 * 1024.0);
  state.counters["shown_ms"] = longer.shown_ms;
  state.counters["one_cycle_shown_ms"] = shorter.shown_ms;
  state.counters["shown_ratio"] = shorter.shown_ms > 0 ? longer.shown_ms / shorter.shown_ms : 0;
  state.counters["cpu_ms"] = longer.cpu_ms;
  state.counters["one_cycle_cpu_ms"] = shorter.cpu_ms;
  state.counters["settled_cpu_ms"] = longer.settled_cpu_ms;
  state.counters["pages_cpu_ms"] = longer.pages_cpu_ms;
  state.counters["top_cpu_ms"] = longer.top_cpu_ms;
  state.counters["rss_MiB"] = longer.rss_mib;
  state.counters["one_cycle_rss_MiB"] = shorter.rss_mib;
  state.counters["extra_KiB_per_entry"] = extra_mib * 1024.0 / entries;
  state.counters["extra_over_file"] = file_bytes > 0 ? extra_mib * 1024.0 * 1024.0 / file_bytes : 0;
}
BENCHMARK(BM_TuiContinueLongConversation)
    ->ArgName("entries")
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The replay alone, in this process: the stored rows of the same long conversation, already loaded,
// made into the interface's entries. The part of a resume that grows with the conversation, timed
// without the start of a process around it.
void BM_TuiReplayLongConversation(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  Sandbox box;
  store_conversation(box, entries);
  const auto path = tavik::session::transcript_path(box.root() / "config" / "projects", (box.root() / "work").string(),
                                                    kSession);
  auto loaded = tavik::session::read_compact_transcript(path);
  if (!loaded || !*loaded) {
    state.SkipWithError("the stored conversation did not load");
    return;
  }
  const std::vector<tavik::session::StoredEntry>& rows = (*loaded)->entries;
  std::uint64_t committed = 0;
  for (auto _ : state) {
    tavik::tui::TranscriptState transcript;
    committed = tavik::tui::runner::replay_transcript(transcript, rows).committed;
    benchmark::DoNotOptimize(transcript.entries.data());
  }
  state.counters["rows"] = static_cast<double>(rows.size());
  state.counters["committed"] = static_cast<double>(committed);
}
BENCHMARK(BM_TuiReplayLongConversation)->ArgName("entries")->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
