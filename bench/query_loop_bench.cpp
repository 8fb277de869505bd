// The query loop's own cost per streamed event (an in-memory model answer, no network), how soon
// a raised interrupt ends a turn whose answer is still streaming, and the tool-result rendering
// of a large output.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/client.hpp"
#include "engine-core/query/formatting.hpp"
#include "engine-core/query/run_loop.hpp"
#include "platform/async/runtime.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace engine = tavik::engine;
namespace json = tavik::json;

// An answer that streams its first items and then goes quiet for an hour, as a stalled
// provider would: only an interrupt ends the turn.
class StalledStream final : public api::EventStream {
 public:
  explicit StalledStream(std::vector<api::StreamItem> head) : head_(std::move(head)) {}
  async::Task<std::optional<api::StreamItem>> next() override {
    if (served_ < head_.size()) co_return head_[served_++];
    co_await async::sleep(std::chrono::hours(1));
    co_return std::nullopt;
  }

 private:
  std::vector<api::StreamItem> head_;
  std::size_t served_ = 0;
};

// Answers every request at once with `deltas` text deltas; a stalling client then waits instead
// of ending the answer.
class InMemoryClient final : public api::ModelClient {
 public:
  explicit InMemoryClient(std::size_t deltas, bool stall = false) : deltas_(deltas), stall_(stall) {}
  std::string_view name() const override { return "in-memory"; }
  async::Task<api::ModelResult<api::ModelStream>> stream(api::ModelRequest) const override {
    std::vector<api::StreamItem> items;
    items.emplace_back(api::event::MessageStart{"msg", "m", {}});
    items.emplace_back(api::event::ContentBlockStart{0, api::start::Text{}});
    for (std::size_t i = 0; i < deltas_; ++i)
      items.emplace_back(api::event::ContentBlockDelta{0, api::delta::Text{"word "}});
    if (stall_) co_return std::make_unique<StalledStream>(std::move(items));
    items.emplace_back(api::event::ContentBlockStop{0});
    items.emplace_back(api::event::MessageDelta{api::StopReason::Kind::EndTurn, {}});
    items.emplace_back(api::event::MessageStop{});
    co_return api::stream_of(std::move(items));
  }
  std::shared_ptr<api::ModelClient> fork_session() const override { return nullptr; }
  std::shared_ptr<api::ModelClient> with_prompt_cache_key(std::optional<std::string>) const override { return nullptr; }
  std::shared_ptr<api::PruneState> prune_state() const override { return nullptr; }
  bool uses_chatgpt_backend() const override { return false; }
  bool request_scoped_transient_context() const override { return true; }
  bool supports_forced_tool_choice() const override { return false; }
  void reset_session_state() const override {}
  void close_connection() const override {}
  void invalidate_previous_response() const override {}

 private:
  std::size_t deltas_;
  bool stall_;
};

engine::QueryParams hello_params() {
  engine::QueryParams params;
  params.request.model = "m";
  params.max_iterations = 10;
  api::ModelMessage user{api::ModelRole::User, {}};
  user.content.emplace_back(api::block::Text{"hi"});
  params.messages.push_back(std::move(user));
  return params;
}

void BM_TextTurnThroughTheLoop(benchmark::State& state) {
  const auto deltas = static_cast<std::size_t>(state.range(0));
  auto client = std::make_shared<InMemoryClient>(deltas);
  auto registry = std::make_shared<tavik::tool::ToolRegistry>();
  async::Runtime rt;
  for (auto _ : state) {
    std::size_t events = rt.block_on([&]() -> async::Task<std::size_t> {
      auto receiver = engine::run_loop::spawn_query(registry, client, hello_params(), {}, {});
      std::size_t n = 0;
      while (auto e = co_await receiver.recv()) {
        ++n;
        if (engine::is_final_event(*e)) break;
      }
      co_return n;
    }());
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(deltas));
}
BENCHMARK(BM_TextTurnThroughTheLoop)->Arg(1000)->Unit(benchmark::kMillisecond);

// From the interrupt being raised (Esc, a cancel from the editor) to the turn's final event,
// while the answer's stream is waiting for more: the time a user waits for "Interrupted".
void BM_InterruptToStreamCancelled(benchmark::State& state) {
  auto client = std::make_shared<InMemoryClient>(3, true);
  auto registry = std::make_shared<tavik::tool::ToolRegistry>();
  async::Runtime rt;
  for (auto _ : state) {
    const double seconds = rt.block_on([&]() -> async::Task<double> {
      async::InterruptSignal interrupt;
      auto receiver = engine::run_loop::spawn_query(registry, client, hello_params(), {}, interrupt);
      // The answer is streaming: its first chunk is in.
      for (;;) {
        auto e = co_await receiver.recv();
        if (!e || engine::is_final_event(*e)) co_return 0.0;
        if (std::holds_alternative<engine::query_event::StreamChunk>(*e)) break;
      }
      const auto raised = std::chrono::steady_clock::now();
      interrupt.raise();
      while (auto e = co_await receiver.recv()) {
        if (engine::is_final_event(*e)) break;
      }
      co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - raised).count();
    }());
    if (seconds == 0.0) {
      state.SkipWithError("the turn ended before it streamed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_InterruptToStreamCancelled)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FormatLargeToolResult(benchmark::State& state) {
  json::Value output = json::Value::object();
  output["stdout"] = std::string(200000, 'x');
  output["exitCode"] = 0;
  for (auto _ : state) benchmark::DoNotOptimize(engine::formatting::format_tool_result("Bash", output));
}
BENCHMARK(BM_FormatLargeToolResult);

}  // namespace
