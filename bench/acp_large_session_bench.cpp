// A long stored session through the real `tavik --acp` binary: `session/load` of a transcript
// of N entries (written by the store itself, a rewind fork every 1,000 entries), its first
// prompt to the first message chunk, the resident memory after the load and after that prompt,
// and the later prompts: their first chunk and what each spends after that chunk before its
// reply (the end of the turn).
// Args: the number of entries, and the fewest words of each entry's text (40: about 0.7 KB an
// entry; 0: about 0.4 KB, a 40 MiB file at 100,000 entries). The end of a turn should not grow
// with either. The processor time of the load and of the first prompt up to its reply (every thread
// of the server) is reported beside their wall times, which on a loaded machine mostly measure the
// wait for a processor. The resident memory is given whole and as its anonymous part alone (the
// rest, the binary's pages, varies between two copies of the same binary).
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "acp_peer.hpp"
#include "large_transcript.hpp"
#include "session/paths.hpp"
#include "support/model_server/model_server.hpp"

namespace {

using tavik::bench::AcpPeer;
using tavik::bench::AcpWorld;
using tavik::bench::Clock;

constexpr const char* kSession = "sess-large-acp-bench";
constexpr int kLaterPrompts = 15;

void BM_AcpLargeSession(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const int min_words = static_cast<int>(state.range(1));
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  AcpWorld world(false, server.port());
  const auto transcript =
      tavik::session::ensure_transcript_path(world.config() / "projects", world.work().string(), kSession);
  if (!transcript) {
    state.SkipWithError("cannot place the transcript");
    return;
  }
  tavik::bench::write_large_transcript(*transcript, 11, min_words, entries);
  const double file_mib = static_cast<double>(std::filesystem::file_size(*transcript)) / (1024.0 * 1024.0);

  double load_ms = 0;
  double load_cpu_ms = 0;
  double first_ms = 0;
  double first_cpu_ms = 0;
  double rss_mib = 0;
  double loaded_rss_mib = 0;
  double anon_mib = 0;
  double loaded_anon_mib = 0;
  std::vector<double> later_first;
  std::vector<double> later_end;
  for (auto _ : state) {
    AcpPeer peer(world);
    peer.request(1, "initialize", tavik::bench::initialize_params());
    if (!peer.reply(1)) {
      state.SkipWithError("no initialize reply");
      return;
    }
    const double cpu_before = peer.cpu_ms();
    const auto sent = Clock::now();
    peer.request(2, "session/load",
                 {{"sessionId", kSession}, {"cwd", world.work().string()}, {"mcpServers", nlohmann::json::array()}});
    auto loaded = peer.reply(2);
    if (!loaded || !loaded->message.contains("result")) {
      state.SkipWithError("session/load failed");
      return;
    }
    load_ms = std::chrono::duration<double, std::milli>(loaded->at - sent).count();
    load_cpu_ms = peer.cpu_ms() - cpu_before;
    loaded_rss_mib = peer.rss_mib();
    loaded_anon_mib = peer.anon_rss_mib();
    const double cpu_before_first = peer.cpu_ms();
    const auto first = tavik::bench::timed_prompt(peer, 3, kSession, "say ok");
    first_cpu_ms = peer.cpu_ms() - cpu_before_first;
    if (!first.ok) {
      state.SkipWithError("the first prompt did not stream its answer");
      return;
    }
    first_ms = first.first_chunk_ms;
    rss_mib = peer.rss_mib();
    anon_mib = peer.anon_rss_mib();
    for (int i = 0; i < kLaterPrompts; ++i) {
      const auto later = tavik::bench::timed_prompt(peer, 4 + i, kSession, "say ok");
      if (!later.ok) {
        state.SkipWithError("a later prompt did not stream its answer");
        return;
      }
      later_first.push_back(later.first_chunk_ms);
      later_end.push_back(later.chunk_to_reply_ms);
    }
    state.SetIterationTime(load_ms / 1000.0);
  }
  state.counters["file_MiB"] = file_mib;
  state.counters["load_ms"] = load_ms;
  state.counters["load_cpu_ms"] = load_cpu_ms;
  state.counters["first_chunk_ms"] = first_ms;
  state.counters["first_cpu_ms"] = first_cpu_ms;
  state.counters["loaded_rss_MiB"] = loaded_rss_mib;
  state.counters["rss_MiB"] = rss_mib;
  state.counters["loaded_anon_MiB"] = loaded_anon_mib;
  state.counters["anon_MiB"] = anon_mib;
  state.counters["rss_over_file"] = file_mib > 0 ? rss_mib / file_mib : 0;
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
    ->Iterations(1);

}  // namespace

#endif  // TAVIK_BENCH_TEST_SERVERS
