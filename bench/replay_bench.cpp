// A long stored session brought back: session/load of a 100,000-entry transcript and the first
// request built from it (the history conversion, the replay cut and budget, the request), and the
// part of that a later prompt of the open session pays again. Peak RSS is the process's: run
// the first benchmark alone (--benchmark_filter=BM_LoadAndFirstRequest) for a figure of its own.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>

#include "engine/executor/history_replay.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "engine/prompt/request.hpp"
#include "engine/query/compaction.hpp"
#include "large_transcript.hpp"
#include "session/paths.hpp"
#include "session/session_load.hpp"
#include "session/session_registry.hpp"

namespace {

namespace api = tavik::api;
namespace session = tavik::session;
namespace engine = tavik::engine;

constexpr std::string_view kCwd = "/work/bench-project";
constexpr std::string_view kSession = "sess-replay-bench";

struct StoredSession : tavik::bench::StoredTranscript {
  StoredSession() : StoredTranscript(kCwd, kSession, 11, 40, 100000), file_bytes(std::filesystem::file_size(path)) {}
  std::uintmax_t file_bytes = 0;
};

const StoredSession& stored() {
  static const StoredSession s;
  return s;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// What a turn does with an open session before its first request goes out.
api::ModelRequest first_request(const session::SessionRegistry& registry,
                                const std::shared_ptr<engine::context_prune::PruneState>& prune) {
  std::vector<api::ModelMessage> history;
  registry.read_transcript_entries(
      kSession, [&](const auto& entries) { history = engine::executor::transcript_to_api_messages(entries); });
  engine::prompt::QueryRequestSettings settings;
  settings.model = "verado-bench";
  settings.system = std::string(20000, 's');
  auto messages = engine::executor::replay_loaded_history(
      std::move(history), {std::string(kSession), settings.model, 8192, settings.system, prune});
  messages.push_back(api::ModelMessage{api::ModelRole::User, {api::block::Text{"and now?"}}});
  benchmark::DoNotOptimize(engine::compact::estimate_request(messages, settings));
  return engine::prompt::build_model_request(messages, settings);
}

void BM_LoadAndFirstRequest(benchmark::State& state) {
  const auto& s = stored();
  const double rss_before = peak_rss_mb();
  std::size_t sent = 0;
  for (auto _ : state) {
    auto registry = std::make_unique<session::SessionRegistry>();
    auto prune = engine::context_prune::new_prune_state(engine::context_prune::PruneLevel::Conservative, 200000);
    if (!session::load_session(*registry, s.root, kSession, kCwd, {})) state.SkipWithError("load failed");
    sent = first_request(*registry, prune).messages.size();
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(s.file_bytes) / 1e6;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["rss_before_MB"] = rss_before;
  state.counters["sent_messages"] = static_cast<double>(sent);
}
BENCHMARK(BM_LoadAndFirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A later prompt of the open session: the same steps without the load.
void BM_NextPromptOfAnOpenSession(benchmark::State& state) {
  const auto& s = stored();
  session::SessionRegistry registry;
  auto prune = engine::context_prune::new_prune_state(engine::context_prune::PruneLevel::Conservative, 200000);
  if (!session::load_session(registry, s.root, kSession, kCwd, {})) state.SkipWithError("load failed");
  for (auto _ : state) benchmark::DoNotOptimize(first_request(registry, prune));
}
BENCHMARK(BM_NextPromptOfAnOpenSession)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
