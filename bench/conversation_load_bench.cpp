// The conversation of a long stored session just loaded, alone: what a loaded session's first
// turn waits for before it can build its request, without the load itself or the request. Each
// iteration loads the transcript afresh (not timed) and converts it in a fresh conversation cache.
// Args: the number of entries, the fewest words of each entry's text (as BM_AcpLargeSession), and
// whether the cache is the session's, given the shapes the load read (1), or one of its own that
// reads the older entries' shapes itself (0).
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
  const bool given_shapes = state.range(2) != 0;
  std::size_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session::SessionRegistry registry;
    if (!session::load_session(registry, stored.root, kSession, kCwd, {})) {
      state.SkipWithError("load failed");
      return;
    }
    const auto entries = registry.transcript(kSession);
    std::optional<executor::ConversationCache> own;
    std::shared_ptr<executor::ConversationCache> cache;
    state.ResumeTiming();
    if (given_shapes) {
      cache = executor::conversation_cache(registry, kSession);
    } else {
      own.emplace();
    }
    messages = (cache ? *cache : *own).conversation(*entries)->size();
    state.PauseTiming();
    cache.reset();  // what the conversation frees is not this figure's
    own.reset();
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_LoadedSessionConversation)
    ->ArgNames({"entries", "words", "load_shapes"})
    ->Args({1000, 40, 1})
    ->Args({100000, 40, 1})
    ->Args({100000, 0, 1})
    ->Args({100000, 40, 0})
    ->Args({100000, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
