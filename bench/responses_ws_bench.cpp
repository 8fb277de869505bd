// Responses turn latency on loopback against the scripted model server: a chained turn over the
// session's WebSocket (a one-message delta naming the previous response), a full create over
// the same open WebSocket, and the full conversation over HTTP/SSE. The conversation holds 20
// earlier messages of 2 KB each; the answer is one short text.
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>

#include "api/responses/provider.hpp"
#include "api/responses/websocket_road.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "support/model_server/websocket.hpp"

namespace {

namespace api = tavik::api;
namespace orr = tavik::api::openai_responses;
namespace async = tavik::async;
using namespace std::chrono_literals;

api::ModelMessage message(api::ModelRole role, std::string text) { return {role, {api::block::Text{std::move(text)}}}; }

// Holds both ends of the loopback exchange, the scripted server and the provider with its client,
// along with the conversation the turns are built from. One instance serves all iterations of a
// run, so an open connection can outlast a turn.
struct TurnBench {
  explicit TurnBench(bool websocket) : ws(script) {
    // The same text as the assistant message `second()` adds, so the follow-up conversation
    // continues with what the server really answered. Change both together.
    script.set_fallback(tavik::testing::text_response("ok"));
    orr::ResponsesProviderOptions options;
    options.base_url = ws.base_url();
    options.api_key = "sk-bench";
    options.use_websocket = websocket;
    auto built = orr::build_provider(options);
    provider = built.first;
    client.emplace(built.second);
    // Set in every mode; whether the WebSocket is used is decided by `use_websocket` in the
    // options above.
    provider->set_websocket_road(orr::make_websocket_road());
    base = api::user_text_request("gpt-bench", "unused");
    // Drops the placeholder message and keeps the rest of the request as the helper made it.
    base.messages.clear();
    // Ten pairs, with 'a' to 'j' for the user and 'k' to 't' for the assistant, so no two messages
    // are alike: 20 messages, 40,960 bytes of text.
    for (int i = 0; i < 10; ++i) {
      base.messages.push_back(message(api::ModelRole::User, std::string(2048, static_cast<char>('a' + i))));
      base.messages.push_back(message(api::ModelRole::Assistant, std::string(2048, static_cast<char>('k' + i))));
    }
  }

  api::ModelRequest first() const {
    auto r = base;
    r.messages.push_back(message(api::ModelRole::User, "first question"));
    return r;
  }
  // Extends `first()` without changing it: 21 messages become 23, the first 21 identical, which is
  // what lets the turn follow on from the earlier response.
  api::ModelRequest second() const {
    auto r = first();
    r.messages.push_back(message(api::ModelRole::Assistant, "ok"));
    r.messages.push_back(message(api::ModelRole::User, "second question"));
    return r;
  }

  bool run(api::ModelRequest request) {
    // The coroutine gets the object and the request as parameters, not captures: parameters are
    // kept in its own frame, while captures would stay in the lambda object.
    return rt.block_on([](TurnBench* b, api::ModelRequest request) -> async::Task<bool> {
      auto opened = co_await b->provider->stream(*b->client, std::move(request));
      if (!opened.ok()) co_return false;
      bool ok = true;
      // Reads on to the end of the stream even after an error item, so a turn's time covers the
      // whole answer.
      while (auto item = co_await opened.value()->next()) {
        if (std::holds_alternative<api::ModelClientError>(*item)) ok = false;
      }
      co_return ok;
    }(this, std::move(request)));
  }

  // Declared before `ws`, which is constructed from it. Members are destroyed in reverse order, so
  // the client and provider go before the runtime and the servers.
  tavik::testing::ModelServer script;
  tavik::testing::ModelWebSocketServer ws;
  async::Runtime rt;
  std::shared_ptr<orr::ResponsesProvider> provider;
  std::optional<tavik::http::Client> client;
  api::ModelRequest base;
};

// mode 0: WebSocket chained delta; 1: WebSocket full create; 2: HTTP/SSE full.
void run_turns(benchmark::State& state, int mode) {
  TurnBench bench(mode != 2);
  // An untimed turn first, so that first-use costs such as connecting stay out of the figures.
  if (!bench.run(bench.first())) {
    state.SkipWithError("warm-up turn failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    bench.provider->invalidate_previous_response();
    // Mode 0 needs a fresh response to chain to, so it runs the first turn while the clock is
    // stopped. The other modes go straight to the second turn.
    bool ok = mode == 0 ? bench.run(bench.first()) : true;
    if (mode == 1) bench.provider->invalidate_previous_response();
    state.ResumeTiming();
    // The call stands on the left of `&&`, so the timed turn runs even if the untimed one failed.
    ok = bench.run(bench.second()) && ok;
    if (!ok) {
      state.SkipWithError("turn failed");
      // `SkipWithError` only marks the run as failed; the break is what leaves the loop.
      break;
    }
  }
}

void BM_ResponsesTurn_WebSocketChained(benchmark::State& state) { run_turns(state, 0); }
void BM_ResponsesTurn_WebSocketFullCreate(benchmark::State& state) { run_turns(state, 1); }
void BM_ResponsesTurn_HttpFull(benchmark::State& state) { run_turns(state, 2); }

// The fixed count gives all three modes the same number of turns, instead of one the library picks
// from their speed.
BENCHMARK(BM_ResponsesTurn_WebSocketChained)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ResponsesTurn_WebSocketFullCreate)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ResponsesTurn_HttpFull)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

#endif
