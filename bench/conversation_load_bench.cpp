// The conversation of a long stored session just loaded, alone: what a loaded session's first
// turn waits for before it can build its request, without the load itself or the request. Each
// iteration starts from a fresh conversation cache over the same loaded transcript.
// Args: the number of entries, and the fewest words of each entry's text (as BM_AcpLargeSession).
#include <benchmark/benchmark.h>

#include <optional>

#include "engine/executor/conversation_cache.hpp"
#include "large_transcript.hpp"
#include "session/session_load.hpp"
#include "session/session_registry.hpp"

namespace {

namespace session = tavik::session;
namespace executor = tavik::engine::executor;

constexpr std::string_view kCwd = "/work/bench-project";
constexpr std::string_view kSession = "sess-conversation-bench";

void BM_LoadedSessionConversation(benchmark::State& state) {
  const tavik::bench::StoredTranscript stored(kCwd, kSession, 11, static_cast<int>(state.range(1)),
                                              static_cast<int>(state.range(0)));
  session::SessionRegistry registry;
  if (!session::load_session(registry, stored.root, kSession, kCwd, {})) {
    state.SkipWithError("load failed");
    return;
  }
  const auto entries = registry.transcript(kSession);
  std::size_t messages = 0;
  std::optional<executor::ConversationCache> cache;
  for (auto _ : state) {
    cache.emplace();
    messages = cache->conversation(*entries)->size();
    state.PauseTiming();
    cache.reset();  // what the conversation frees is not this figure's
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_LoadedSessionConversation)
    ->ArgNames({"entries", "words"})
    ->Args({1000, 40})
    ->Args({100000, 40})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
