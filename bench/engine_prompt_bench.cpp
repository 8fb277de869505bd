// Per-request costs of prompt assembly: the token estimate over a long conversation, the
// pairing repair, and the whole request build (copy + repair + runtime context) that the query
// loop runs before every model call and every estimate.

#include <benchmark/benchmark.h>

#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/prompt/request.hpp"
#include "engine-core/prompt/token_estimate.hpp"

namespace {

using namespace tavik;
namespace block = api::block;

// `turns` rounds of prompt, assistant text + two tool uses, two results of ~2 KB each.
std::vector<api::ModelMessage> conversation(int turns) {
  std::vector<api::ModelMessage> out;
  for (int i = 0; i < turns; ++i) {
    const std::string id = std::to_string(i);
    out.push_back({api::ModelRole::User, {block::Text{"please look at file " + id}}});
    out.push_back({api::ModelRole::Assistant,
                   {block::Text{"Reading the files."},
                    block::ToolUse{"a" + id, "Read", json::Value{{"file_path", "/src/file" + id + ".cpp"}}},
                    block::ToolUse{"b" + id, "Grep", json::Value{{"pattern", "foo"}, {"path", "/src"}}}}});
    out.push_back({api::ModelRole::User,
                   {block::ToolResult{"a" + id, std::string(2048, 'x'), false},
                    block::ToolResult{"b" + id, std::string(2048, 'y'), false}}});
  }
  out.push_back({api::ModelRole::User, {block::Text{"and now?"}}});
  return out;
}

void BM_EstimateMessageTokens(benchmark::State& state) {
  const auto messages = conversation(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(engine::context_manager::estimate_message_tokens(messages));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}
BENCHMARK(BM_EstimateMessageTokens)->Arg(50)->Arg(500);

void BM_PairingRepairWellFormed(benchmark::State& state) {
  const auto messages = conversation(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = messages;
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine::context_prune::ensure_tool_result_pairing(copy));
  }
}
BENCHMARK(BM_PairingRepairWellFormed)->Arg(50)->Arg(500);

void BM_BuildAndEstimateRequest(benchmark::State& state) {
  const auto messages = conversation(static_cast<int>(state.range(0)));
  engine::prompt::QueryRequestSettings settings;
  settings.model = "m";
  settings.system = std::string(20000, 's');
  settings.leading_runtime_context = std::string(4000, 'e');
  settings.durable_runtime_context = std::string(1000, 'g');
  for (int i = 0; i < 20; ++i) {
    settings.tools.push_back({"Tool" + std::to_string(i), std::string(1500, 'd'),
                              json::Value{{"type", "object"}, {"properties", {{"x", {{"type", "string"}}}}}}});
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        engine::prompt::estimate_request_usage(engine::prompt::build_model_request(messages, settings)));
  }
}
BENCHMARK(BM_BuildAndEstimateRequest)->Arg(50)->Arg(500);

}  // namespace
