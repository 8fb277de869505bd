// A long stored session through the real `tavik --acp` binary: `session/load` of a transcript
// of N entries (grown from a turn the binary itself wrote, its lines repeated with fresh ids and
// texts, a rewind every 1,000 entries: recorded_transcript.hpp), its first
// prompt to the first message chunk, the resident memory after the load, after that prompt and
// after the later prompts (what the session holds once what the first turn let go of is freed), and
// the later prompts: their first chunk and what each spends after that chunk before its
// reply (the end of the turn).
// Args: the number of entries, and the fewest words of each entry's text (0: the texts as tavik
// wrote them, short; file_MiB gives the file's size). The end of a turn should not grow
// with either. The processor time of the load and of the first prompt up to its reply (every thread
// of the server) is reported beside their wall times, which on a loaded machine mostly measure the
// wait for a processor. The resident memory is given whole and as its anonymous part alone (the
// rest, the binary's pages, varies between two copies of the same binary).
//
// Each iteration is a process of its own that loads the session and prompts it; the counters are
// the medians over the iterations, the first prompt's with its fastest and slowest.
// BM_AcpLoadedFirstPromptRatio sets the first prompt after a long load against the first after a
// 1,000-entry one, loaded in turn by processes of their own, and gives the ratio with its spread.
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acp_peer.hpp"
#include "recorded_transcript.hpp"
#include "session/paths.hpp"
#include "support/model_server/model_server.hpp"

namespace {

using tavik::bench::AcpPeer;
using tavik::bench::AcpWorld;
using tavik::bench::Clock;

constexpr const char* kSession = "sess-large-acp-bench";
constexpr const char* kSmallSession = "sess-small-acp-bench";
constexpr int kSmallEntries = 1000;

// The turn the long transcripts are grown from, recorded once per run of the benchmarks.
const std::optional<tavik::bench::RecordedTurn>& recorded_turn() {
  static const std::optional<tavik::bench::RecordedTurn> turn = tavik::bench::record_tavik_turn();
  return turn;
}

// A transcript of `entries` entries stored for `session` in the world's project, on the disk;
// its size in MiB, or nothing when it cannot be placed.
std::optional<double> store_transcript(const AcpWorld& world, const char* session, int min_words, int entries) {
  const auto transcript =
      tavik::session::ensure_transcript_path(world.config() / "projects", world.work().string(), session);
  if (!transcript || !recorded_turn()) return std::nullopt;
  tavik::bench::write_recorded_transcript(*transcript, *recorded_turn(), session, 11, min_words, entries);
  return static_cast<double>(std::filesystem::file_size(*transcript)) / (1024.0 * 1024.0);
}

// A world made for one run, its configuration folder fresh, holding a copy of the transcript
// `session` has in `from` (synced to the disk as well); null when it cannot be placed.
std::unique_ptr<AcpWorld> fresh_world_with(const AcpWorld& from, const char* session, std::uint16_t port) {
  auto world = std::make_unique<AcpWorld>(false, port);
  const auto source = tavik::session::transcript_path(from.config() / "projects", from.work().string(), session);
  const auto copy =
      tavik::session::ensure_transcript_path(world->config() / "projects", world->work().string(), session);
  std::error_code ec;
  if (!copy || !std::filesystem::copy_file(source, *copy, ec) || ec) return nullptr;
  if (const int fd = ::open(copy->c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  return world;
}

// One process's load of a stored session and its prompts.
struct LoadedRun {
  double load_ms = 0;
  double load_cpu_ms = 0;
  double first_ms = 0;
  double first_cpu_ms = 0;
  double rss_mib = 0;
  double loaded_rss_mib = 0;
  double anon_mib = 0;
  double loaded_anon_mib = 0;
  double paused_rss_mib = 0;  // at the end of the pause before the first prompt
  double end_rss_mib = 0;
  std::vector<double> later_first;
  std::vector<double> later_end;
  const char* error = nullptr;
};

// `pause`: between the load's answer and the first prompt, as a person takes to type one.
LoadedRun load_and_prompt(const AcpWorld& world, const char* session, int later_prompts,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  LoadedRun run;
  AcpPeer peer(world);
  peer.request(1, "initialize", tavik::bench::initialize_params());
  if (!peer.reply(1)) {
    run.error = "no initialize reply";
    return run;
  }
  const double cpu_before = peer.cpu_ms();
  const auto sent = Clock::now();
  peer.request(2, "session/load",
               {{"sessionId", session}, {"cwd", world.work().string()}, {"mcpServers", nlohmann::json::array()}});
  auto loaded = peer.reply(2);
  if (!loaded || !loaded->message.contains("result")) {
    run.error = "session/load failed";
    return run;
  }
  run.load_ms = std::chrono::duration<double, std::milli>(loaded->at - sent).count();
  run.load_cpu_ms = peer.cpu_ms() - cpu_before;
  run.loaded_rss_mib = peer.rss_mib();
  run.loaded_anon_mib = peer.anon_rss_mib();
  if (pause.count() > 0) {
    std::this_thread::sleep_for(pause);
    run.paused_rss_mib = peer.rss_mib();
  }
  const double cpu_before_first = peer.cpu_ms();
  const auto first = tavik::bench::timed_prompt(peer, 3, session, "say ok");
  run.first_cpu_ms = peer.cpu_ms() - cpu_before_first;
  if (!first.ok) {
    run.error = "the first prompt did not stream its answer";
    return run;
  }
  run.first_ms = first.first_chunk_ms;
  run.rss_mib = peer.rss_mib();
  run.anon_mib = peer.anon_rss_mib();
  for (int i = 0; i < later_prompts; ++i) {
    const auto later = tavik::bench::timed_prompt(peer, 4 + i, session, "say ok");
    if (!later.ok) {
      run.error = "a later prompt did not stream its answer";
      return run;
    }
    run.later_first.push_back(later.first_chunk_ms);
    run.later_end.push_back(later.chunk_to_reply_ms);
  }
  if (later_prompts > 0) run.end_rss_mib = peer.rss_mib();
  return run;
}

template <class Field>
double median_of(const std::vector<LoadedRun>& runs, Field field) {
  std::vector<double> values;
  for (const auto& run : runs) values.push_back(run.*field);
  return tavik::bench::median(std::move(values));
}

constexpr int kLaterPrompts = 15;

void BM_AcpLargeSession(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const int min_words = static_cast<int>(state.range(1));
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  AcpWorld world(false, server.port());
  const auto file_mib = store_transcript(world, kSession, min_words, entries);
  if (!file_mib) {
    state.SkipWithError("cannot place the transcript");
    return;
  }
  std::vector<LoadedRun> runs;
  std::vector<double> later_first;
  std::vector<double> later_end;
  for (auto _ : state) {
    LoadedRun run = load_and_prompt(world, kSession, kLaterPrompts);
    if (run.error) {
      state.SkipWithError(run.error);
      return;
    }
    later_first.insert(later_first.end(), run.later_first.begin(), run.later_first.end());
    later_end.insert(later_end.end(), run.later_end.begin(), run.later_end.end());
    state.SetIterationTime(run.load_ms / 1000.0);
    runs.push_back(std::move(run));
  }
  std::vector<double> first;
  for (const auto& run : runs) first.push_back(run.first_ms);
  const double rss_mib = median_of(runs, &LoadedRun::rss_mib);
  state.counters["file_MiB"] = *file_mib;
  state.counters["load_ms"] = median_of(runs, &LoadedRun::load_ms);
  state.counters["load_cpu_ms"] = median_of(runs, &LoadedRun::load_cpu_ms);
  state.counters["first_chunk_ms"] = tavik::bench::median(first);
  state.counters["first_chunk_min_ms"] = *std::min_element(first.begin(), first.end());
  state.counters["first_chunk_max_ms"] = *std::max_element(first.begin(), first.end());
  state.counters["first_cpu_ms"] = median_of(runs, &LoadedRun::first_cpu_ms);
  state.counters["loaded_rss_MiB"] = median_of(runs, &LoadedRun::loaded_rss_mib);
  state.counters["rss_MiB"] = rss_mib;
  state.counters["loaded_anon_MiB"] = median_of(runs, &LoadedRun::loaded_anon_mib);
  state.counters["anon_MiB"] = median_of(runs, &LoadedRun::anon_mib);
  state.counters["rss_over_file"] = *file_mib > 0 ? rss_mib / *file_mib : 0;
  state.counters["end_rss_MiB"] = median_of(runs, &LoadedRun::end_rss_mib);
  state.counters["later_first_chunk_ms"] = tavik::bench::median(later_first);
  state.counters["later_chunk_to_reply_ms"] = tavik::bench::median(later_end);
}
BENCHMARK(BM_AcpLargeSession)
    ->ArgNames({"entries", "words"})
    ->Args({1000, 40})
    ->Args({20000, 40})
    ->Args({100000, 40})
    ->Args({100000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The first prompt after loading the long session over the first after loading a 1,000-entry one
// of the same lines, each pair loaded one after the other by two fresh processes, each in a
// configuration folder of its own made for it, the order turned every pair, so both meet the same
// machine. Counters: the ratio's median, lowest and highest over the pairs, and the medians (ms)
// of either first prompt; the same ratio of the two loads; and each session's resident memory,
// right after its load and (with a pause) at the end of the pause, with the long one's over its
// file's size.
// Args: the long session's entries and fewest words, as above (the short one's too), and the
// pause (ms) between each load's answer and its first prompt: 0, the prompt written as soon as
// the answer is read (what a client that loads and prompts in one go meets), or a moment such as a
// person takes to type.
void BM_AcpLoadedFirstPromptRatio(benchmark::State& state) {
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  AcpWorld stored(false, server.port());
  const int words = static_cast<int>(state.range(1));
  const auto file_mib = store_transcript(stored, kSession, words, static_cast<int>(state.range(0)));
  const auto small_file_mib = store_transcript(stored, kSmallSession, words, kSmallEntries);
  if (!small_file_mib || !file_mib) {
    state.SkipWithError("cannot place the transcripts");
    return;
  }
  std::vector<double> small_ms;
  std::vector<double> large_ms;
  std::vector<double> ratios;
  std::vector<double> small_load_ms;
  std::vector<double> large_load_ms;
  std::vector<double> load_ratios;
  std::vector<double> loaded_rss;
  std::vector<double> paused_rss;
  std::vector<double> small_loaded_rss;
  std::vector<double> small_paused_rss;
  const std::chrono::milliseconds pause(state.range(2));
  const auto run_in_fresh_world = [&](const char* session) {
    auto world = fresh_world_with(stored, session, server.port());
    if (!world) {
      LoadedRun failed;
      failed.error = "cannot copy the transcript";
      return failed;
    }
    return load_and_prompt(*world, session, 0, pause);
  };
  for (auto _ : state) {
    const bool small_first = ratios.size() % 2 == 0;
    LoadedRun a = run_in_fresh_world(small_first ? kSmallSession : kSession);
    LoadedRun b = run_in_fresh_world(small_first ? kSession : kSmallSession);
    if (a.error || b.error) {
      state.SkipWithError(a.error ? a.error : b.error);
      return;
    }
    const LoadedRun& small = small_first ? a : b;
    const LoadedRun& large = small_first ? b : a;
    small_ms.push_back(small.first_ms);
    large_ms.push_back(large.first_ms);
    ratios.push_back(small.first_ms > 0 ? large.first_ms / small.first_ms : 0);
    small_load_ms.push_back(small.load_ms);
    large_load_ms.push_back(large.load_ms);
    load_ratios.push_back(small.load_ms > 0 ? large.load_ms / small.load_ms : 0);
    loaded_rss.push_back(large.loaded_rss_mib);
    paused_rss.push_back(large.paused_rss_mib);
    small_loaded_rss.push_back(small.loaded_rss_mib);
    small_paused_rss.push_back(small.paused_rss_mib);
    state.SetIterationTime(large.first_ms / 1000.0);
  }
  state.counters["ratio"] = tavik::bench::median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["small_first_chunk_ms"] = tavik::bench::median(small_ms);
  state.counters["large_first_chunk_ms"] = tavik::bench::median(large_ms);
  state.counters["load_ratio"] = tavik::bench::median(load_ratios);
  state.counters["small_load_ms"] = tavik::bench::median(small_load_ms);
  state.counters["large_load_ms"] = tavik::bench::median(large_load_ms);
  state.counters["file_MiB"] = *file_mib;
  state.counters["small_file_MiB"] = *small_file_mib;
  state.counters["loaded_rss_MiB"] = tavik::bench::median(loaded_rss);
  state.counters["loaded_rss_over_file"] = tavik::bench::median(loaded_rss) / *file_mib;
  state.counters["small_loaded_rss_MiB"] = tavik::bench::median(small_loaded_rss);
  if (state.range(2) > 0) {
    state.counters["paused_rss_MiB"] = tavik::bench::median(paused_rss);
    state.counters["paused_rss_over_file"] = tavik::bench::median(paused_rss) / *file_mib;
    state.counters["small_paused_rss_MiB"] = tavik::bench::median(small_paused_rss);
  }
}
BENCHMARK(BM_AcpLoadedFirstPromptRatio)
    ->ArgNames({"entries", "words", "pause_ms"})
    ->Args({100000, 40, 0})
    ->Args({100000, 0, 0})
    ->Args({100000, 40, 300})
    ->Args({100000, 0, 300})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace

#endif  // TAVIK_BENCH_TEST_SERVERS
