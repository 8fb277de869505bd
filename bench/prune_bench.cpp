// Cost of outbound pruning per model request on a long session: the pruning layer works in place
// on the attempt's own copy of the request; prune_messages adds a deep copy of the conversation.
#include <benchmark/benchmark.h>

#include "engine-core/context/prune.hpp"

namespace {

namespace cp = tavik::engine::context_prune;
namespace block = tavik::api::block;
using tavik::api::ModelMessage;
using tavik::api::ModelRole;

// `turns` tool calls (Read of a few files, Bash, Grep) with 4 KiB results and thinking.
std::vector<ModelMessage> session(int turns) {
  std::vector<ModelMessage> messages;
  for (int i = 0; i < turns; ++i) {
    const std::string id = "toolu_" + std::to_string(i);
    tavik::json::Value input;
    std::string name;
    switch (i % 3) {
      case 0:
        name = "Read";
        input = {{"file_path", "/repo/src/file" + std::to_string(i % 17) + ".cpp"}};
        break;
      case 1:
        name = "Bash";
        input = {{"command", "make -j4 target" + std::to_string(i % 5)}};
        break;
      default:
        name = "Grep";
        input = {{"pattern", "symbol" + std::to_string(i)}, {"path", "/repo"}};
    }
    messages.push_back(
        {ModelRole::Assistant, {block::Thinking{std::string(300, 't'), "sig"}, block::ToolUse{id, name, input}}});
    messages.push_back({ModelRole::User, {block::ToolResult{id, std::string(4096, 'x'), i % 11 == 0}}});
  }
  return messages;
}

void BM_PruneInPlace(benchmark::State& state, cp::PruneLevel level) {
  const auto base = session(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto messages = base;  // the retry layer's per-attempt copy, not the layer's cost
    state.ResumeTiming();
    auto counts = cp::prune_in_place("riradidud", cp::PruneConfig{}, messages, level, cp::SweepRequest::none(), false);
    benchmark::DoNotOptimize(counts);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_PruneMessagesWithCopy(benchmark::State& state) {
  const auto base = session(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto outcome = cp::prune_messages("riradidud", cp::PruneConfig{}, base, cp::PruneLevel::Conservative,
                                      cp::SweepRequest::none(), false);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

BENCHMARK_CAPTURE(BM_PruneInPlace, conservative, cp::PruneLevel::Conservative)->Arg(50)->Arg(500);
BENCHMARK_CAPTURE(BM_PruneInPlace, aggressive, cp::PruneLevel::Aggressive)->Arg(50)->Arg(500);
BENCHMARK(BM_PruneMessagesWithCopy)->Arg(50)->Arg(500);

}  // namespace
