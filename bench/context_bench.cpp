// Compaction decisions: what the query loop pays at each decision point (before the first
// request of a run and after every batch of tool results) on a long session, and the cut without
// a model that a failed compaction falls back to.
#include <benchmark/benchmark.h>

#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/query/compaction.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;

// 1000 messages: user prompts, assistant tool calls and 4 KB tool results, as a working session
// piles them up.
std::vector<api::ModelMessage> session_of(std::size_t messages) {
  std::vector<api::ModelMessage> out;
  const std::string output(4096, 'x');
  for (std::size_t i = 0; out.size() < messages; ++i) {
    const std::string id = "toolu_" + std::to_string(i);
    out.push_back({api::ModelRole::User, {api::block::Text{"look at file " + std::to_string(i)}}});
    out.push_back({api::ModelRole::Assistant,
                   {api::block::Text{"Reading it."},
                    api::block::ToolUse{id, "Read", json::Value{{"path", "/w/f" + std::to_string(i)}}}}});
    out.push_back({api::ModelRole::User, {api::block::ToolResult{id, output}}});
  }
  out.resize(messages);
  return out;
}

tavik::engine::prompt::QueryRequestSettings settings() {
  tavik::engine::prompt::QueryRequestSettings s;
  s.model = "verado-test";
  s.system = std::string(20000, 's');
  return s;
}

// One decision: the estimate of the request the conversation would send, read in place.
void BM_CompactionDecision(benchmark::State& state) {
  const auto messages = session_of(static_cast<std::size_t>(state.range(0)));
  const auto request = settings();
  for (auto _ : state) benchmark::DoNotOptimize(tavik::engine::compact::estimate_request(messages, request));
  state.SetLabel(std::to_string(messages.size()) + " messages");
}
BENCHMARK(BM_CompactionDecision)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The fallback cut of a 1000-message session down to its last eight messages.
void BM_FallbackTruncate(benchmark::State& state) {
  const auto messages = session_of(1000);
  for (auto _ : state) {
    auto copy = messages;
    tavik::engine::compact::fallback_truncate(copy, tavik::engine::compact::kKeepTurns, "bench");
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_FallbackTruncate)->Unit(benchmark::kMicrosecond);

}  // namespace
