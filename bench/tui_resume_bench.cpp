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

#ifdef TAVIK_BENCH_TEST_SERVERS
#include <algorithm>
#include <thread>
#include <vector>

#include "support/term/vt_screen.hpp"
#endif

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

#ifdef TAVIK_BENCH_TEST_SERVERS
// Keys typed into a continued conversation of N entries, all of it brought in, against the same
// keys over one of a single prompt and answer in the same run: a printable key and a Backspace,
// each timed from the write to its effect on a screen model fed with everything tavik writes, and
// PageUp from the end upward until the screen moved. The keys are typed at a person's pace, and the ratios
// against the short conversation (PageUp: against the bench's smallest N, 1,000) are printed with
// each size.
constexpr int kTimedKeys = 40;
constexpr int kTimedPages = 30;
constexpr std::chrono::milliseconds kKeyGap{60};

struct KeyTimes {
  std::vector<double> key_ms, backspace_ms, page_up_ms;
};

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double tenth_slowest(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

bool shows(const tavik::testing::VtScreen& screen, std::string_view needle) {
  for (const auto& row : screen.rows())
    if (row.find(needle) != std::string::npos) return true;
  return false;
}

bool time_keys(const Sandbox& box, KeyTimes& out, bool pages) {
  tavik::testing::VtScreen screen(100, 30);
  PtyTavik tavik(box, {"--continue"});
  tavik.on_output([&](std::string_view bytes) { screen.feed(bytes); });
  if (!tavik.read_until([&] { return shows(screen, kLastAnswer); }, std::chrono::seconds(120))) return false;
  settle(tavik);
  // The whole conversation brought in (to the top and back to the end), as a session that went on
  // this long holds it: every key then has all of its rows behind it.
  tavik.write("\x1b[1;5H");
  settle(tavik);
  settle(tavik);
  tavik.write("\x1b[1;5F");
  settle(tavik);
  // The composer holds "Q" (no row of the stored conversation has one) and then the x's typed: a
  // key is drawn when the row shows one more x, a Backspace when it shows one fewer.
  tavik.write("Q");
  if (!tavik.read_until([&] { return shows(screen, "Q"); }, std::chrono::seconds(5))) return false;
  std::string typed = "Q";
  for (int i = 0; i < kTimedKeys; ++i) {
    std::this_thread::sleep_for(kKeyGap);
    tavik.drain_for(std::chrono::milliseconds(1));
    const std::string longer = typed + "x";
    auto sent = Clock::now();
    tavik.write("x");
    if (!tavik.read_until([&] { return shows(screen, longer); }, std::chrono::seconds(5))) return false;
    out.key_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    typed = longer;
    if (i % 2 == 1) {
      std::this_thread::sleep_for(kKeyGap);
      tavik.drain_for(std::chrono::milliseconds(1));
      const std::string shorter = typed.substr(0, typed.size() - 1);
      sent = Clock::now();
      tavik.write("\x7f");
      if (!tavik.read_until([&] { return shows(screen, shorter) && !shows(screen, typed); }, std::chrono::seconds(5)))
        return false;
      out.backspace_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      typed = shorter;
    }
  }
  if (!pages) return true;
  tavik.write("\x15");  // Ctrl+U: an empty composer again
  settle(tavik);
  for (int i = 0; i < kTimedPages; ++i) {
    std::this_thread::sleep_for(kKeyGap);
    tavik.drain_for(std::chrono::milliseconds(1));
    const std::vector<std::string> before = screen.rows();
    const auto sent = Clock::now();
    tavik.write("\x1b[5~");
    if (!tavik.read_until([&] { return screen.rows() != before; }, std::chrono::seconds(5))) return false;
    out.page_up_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  return true;
}

// The PageUp median at the smallest size of this run, which the larger ones are held to.
double g_page_up_at_smallest_ms = 0;

void BM_TuiKeysOverLongConversation(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  Sandbox one_cycle;
  Sandbox long_one;
  store_conversation(one_cycle, 2);
  store_conversation(long_one, entries);
  KeyTimes shorter;
  KeyTimes longer;
  for (auto _ : state) {
    if (!time_keys(one_cycle, shorter, false) || !time_keys(long_one, longer, true)) {
      state.SkipWithError("a key was not drawn within 5 s (or the conversation did not show)");
      return;
    }
    state.SetIterationTime(median_of(longer.key_ms) / 1000.0);
  }
  if (entries == 1000 || g_page_up_at_smallest_ms == 0) g_page_up_at_smallest_ms = median_of(longer.page_up_ms);
  state.counters["key_ms"] = median_of(longer.key_ms);
  state.counters["key_p90_ms"] = tenth_slowest(longer.key_ms);
  state.counters["one_cycle_key_ms"] = median_of(shorter.key_ms);
  state.counters["key_ratio"] = median_of(longer.key_ms) / std::max(median_of(shorter.key_ms), 1e-9);
  state.counters["backspace_ms"] = median_of(longer.backspace_ms);
  state.counters["backspace_p90_ms"] = tenth_slowest(longer.backspace_ms);
  state.counters["one_cycle_backspace_ms"] = median_of(shorter.backspace_ms);
  state.counters["backspace_ratio"] =
      median_of(longer.backspace_ms) / std::max(median_of(shorter.backspace_ms), 1e-9);
  state.counters["page_up_ms"] = median_of(longer.page_up_ms);
  state.counters["page_up_p90_ms"] = tenth_slowest(longer.page_up_ms);
  state.counters["page_up_ratio_to_1k"] = median_of(longer.page_up_ms) / std::max(g_page_up_at_smallest_ms, 1e-9);
}
BENCHMARK(BM_TuiKeysOverLongConversation)
    ->ArgName("entries")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#endif

}  // namespace
