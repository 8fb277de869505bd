// A long stored session brought back: session/load of a 100,000-entry transcript and the first
// request built from it (the history conversion, the replay cut and budget, the request), and the
// part of that a later prompt of the open session pays again. Peak RSS is the process's: run
// the first benchmark alone (--benchmark_filter=BM_LoadAndFirstRequest) for a figure of its own.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>

#include "engine/executor/conversation_cache.hpp"
#include "engine/executor/history_replay.hpp"
#include "engine-core/prompt/request.hpp"
#include "engine-core/query/compaction.hpp"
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

// What a turn does with an open session before its request goes out: the session's conversation
// from its cache (all of it converted at the first turn, only what was appended later), the
// replay cut and budget, the request.
api::ModelRequest first_request(session::SessionRegistry& registry,
                                const std::shared_ptr<engine::context_prune::PruneState>& prune) {
  auto entries = registry.transcript(kSession);
  auto cache = engine::executor::conversation_cache(registry, kSession);
  auto history = cache->conversation(*entries);
  entries.reset();
  engine::prompt::QueryRequestSettings settings;
  settings.model = "verado-bench";
  settings.system = std::string(20000, 's');
  auto messages = engine::executor::replay_loaded_history(
      *history, {std::string(kSession), settings.model, 8192, settings.system, prune});
  messages.push_back(api::ModelMessage{api::ModelRole::User, {api::block::Text{"and now?"}}});
  benchmark::DoNotOptimize(engine::compact::estimate_request(messages, settings));
  return engine::prompt::build_model_request(messages, settings);
}

// Counters: `first_peak_rss_MB`, the peak of the first load and request, as a process that opens
// the session has it; `peak_rss_MB`, the peak over all iterations, which also holds what the
// allocator kept of the freed iterations before.
void BM_LoadAndFirstRequest(benchmark::State& state) {
  const auto& s = stored();
  const double rss_before = peak_rss_mb();
  double first_peak = 0;
  std::size_t sent = 0;
  for (auto _ : state) {
    auto registry = std::make_unique<session::SessionRegistry>();
    auto prune = engine::context_prune::new_prune_state(engine::context_prune::PruneLevel::Conservative, 200000);
    if (!session::load_session(*registry, s.root, kSession, kCwd, {})) state.SkipWithError("load failed");
    sent = first_request(*registry, prune).messages.size();
    state.PauseTiming();
    if (first_peak == 0) first_peak = peak_rss_mb();
    registry.reset();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(s.file_bytes) / 1e6;
  state.counters["first_peak_rss_MB"] = first_peak;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["rss_before_MB"] = rss_before;
  state.counters["sent_messages"] = static_cast<double>(sent);
}
BENCHMARK(BM_LoadAndFirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A turn's entries as the turn executor hands them to the registry: the prompt, an answer with a
// call, its result and the final answer.
std::vector<session::TranscriptEntry> one_turn(int n) {
  const std::string id = "toolu_next_" + std::to_string(n);
  auto message = [](const char* role, tavik::json::Value content) {
    return tavik::json::Value{{"message", {{"role", role}, {"content", std::move(content)}}}};
  };
  std::vector<session::TranscriptEntry> out;
  out.push_back(session::TranscriptEntry::make(
      "user", message("user", tavik::json::Value::array({{{"type", "text"}, {"text", "and now?"}}}))));
  out.push_back(session::TranscriptEntry::make(
      "assistant",
      message("assistant",
              tavik::json::Value::array(
                  {{{"type", "tool_use"}, {"id", id}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}))));
  out.push_back(session::TranscriptEntry::make(
      "user", message("user", tavik::json::Value::array(
                                  {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "a b c"}}}))));
  out.push_back(session::TranscriptEntry::make(
      "assistant", message("assistant", tavik::json::Value::array({{{"type", "text"}, {"text", "done"}}}))));
  for (std::size_t i = 0; i < out.size(); ++i) out[i].uuid = "next-" + std::to_string(n) + "-" + std::to_string(i);
  return out;
}

// A later prompt of the open session: the previous turn's entries were appended, and the same
// steps run again without the load.
void BM_NextPromptOfAnOpenSession(benchmark::State& state) {
  const auto& s = stored();
  session::SessionRegistry registry;
  auto prune = engine::context_prune::new_prune_state(engine::context_prune::PruneLevel::Conservative, 200000);
  if (!session::load_session(registry, s.root, kSession, kCwd, {})) state.SkipWithError("load failed");
  benchmark::DoNotOptimize(first_request(registry, prune));  // the first turn converts everything
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    registry.append_transcript_entries(kSession, one_turn(++n));
    state.ResumeTiming();
    benchmark::DoNotOptimize(first_request(registry, prune));
  }
}
BENCHMARK(BM_NextPromptOfAnOpenSession)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
