#include "engine/executor/history_replay.hpp"

#include "engine/context/outbound_compaction.hpp"
#include "engine/query/history_budget.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::executor {
namespace {

constexpr std::string_view kTarget = "tavik_engine::query::compact";
constexpr std::size_t kCondensedTurns = 10;

}  // namespace

std::vector<api::ModelMessage> replay_loaded_history(const std::vector<api::ModelMessage>& loaded,
                                                     const ReplayInputs& inputs) {
  std::optional<std::uint32_t> target;
  if (inputs.prune && inputs.prune->context) {
    auto& state = *inputs.prune->context;
    static const context_prune::ModelWindows kNoWindows;
    context_prune::lookup_by_name(inputs.prune->windows ? *inputs.prune->windows : kNoWindows,
                                  inputs.prune->default_window, state, inputs.model);
    target =
        context_manager::request_target_tokens(state.context_window(), state.threshold(), inputs.max_output_tokens);
  }
  // The loaded conversation is the session's own (its conversation cache): only what is sent is
  // copied out of it.
  const std::size_t original = loaded.size();
  std::vector<api::ModelMessage> history;
  if (original >= kReplayCompactFrom) {
    const std::size_t cut = context_prune::pair_guarded_cut(loaded, original - kReplayKeep);
    std::optional<context_prune::ToolCallCounts> counted;
    if (inputs.cache) counted = inputs.cache->tool_calls_before(loaded, cut);
    history = context_prune::pruned_copy(loaded, cut, kCondensedTurns, counted ? &*counted : nullptr);
  } else {
    history = loaded;
  }
  const std::size_t turn_compacted = history.size();
  if (!target) {
    log::info(kTarget, "tavik-engine replaying loaded transcript into query history (compacted)",
              {{"session_id", inputs.session_id},
               {"original_entries", std::to_string(original)},
               {"compacted_entries", std::to_string(turn_compacted)}});
    return history;
  }
  auto budgeted = context_manager::estimate_request_tokens(std::move(history), inputs.system, *target, kReplayKeep, 1,
                                                           context_manager::quote_budget_for(*target));
  log::info(kTarget, "tavik-engine replaying loaded transcript into query history (budgeted)",
            {{"session_id", inputs.session_id},
             {"original_entries", std::to_string(original)},
             {"compacted_entries", std::to_string(budgeted.after_messages)},
             {"turn_compacted_entries", std::to_string(turn_compacted)},
             {"before_tokens", std::to_string(budgeted.before_tokens)},
             {"after_tokens", std::to_string(budgeted.after_tokens)},
             {"target_tokens", std::to_string(*target)}});
  return std::move(budgeted.messages);
}

}  // namespace tavik::engine::executor
