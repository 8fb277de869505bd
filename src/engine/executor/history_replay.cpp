#include "engine/executor/history_replay.hpp"

#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/query/history_budget.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::executor {
namespace {

constexpr std::string_view kTarget = "tavik_engine::query::compact";
constexpr std::size_t kCondensedTurns = 10;

// The last kReplayKeep messages as they are (with the call whose results start them), the older
// ones condensed: what context_prune::pruned_copy gives for the whole list, read from the
// messages kept whole and what the cache kept of the others.
std::vector<api::ModelMessage> condensed_replay(const LoadedConversation& loaded) {
  const std::size_t total = loaded.size();
  const std::size_t first = loaded.earlier.count;
  const auto& recent = loaded.recent;
  if (total < kReplayCompactFrom) return recent;
  // The kept stretch is longer than a turn sends, so the cut and the message before it are in it.
  static_assert(kConversationKeptAtLeast > kReplayKeep + 1);
  const std::size_t boundary = total - kReplayKeep;
  const std::size_t cut = boundary > first ? first + context_prune::pair_guarded_cut(recent, boundary - first) : first;
  const std::size_t within = cut - first;

  // The texts are read where they lie and copied once, into the message that quotes them.
  context_prune::UserTextWalk walk(context_prune::kUserTextBudget, context_prune::UserTextWalk::Reading::InPlace);
  for (std::size_t i = within; i-- > 0 && !walk.done();) walk.take(recent[i]);
  walk.take_taken(loaded.earlier.user_texts);
  const std::string* said = context_prune::last_assistant_text(recent, within);
  if (said == nullptr && loaded.earlier.assistant_text) said = &*loaded.earlier.assistant_text;

  std::vector<api::ModelMessage> out =
      context_prune::condensed_head(cut, walk.joined(), loaded.tool_calls_before(cut), said, kCondensedTurns);
  out.insert(out.end(), recent.begin() + static_cast<std::ptrdiff_t>(within), recent.end());
  context_prune::ensure_tool_result_pairing(out);
  return out;
}

}  // namespace

std::vector<api::ModelMessage> replay_loaded_history(const LoadedConversation& loaded, const ReplayInputs& inputs) {
  std::optional<std::uint32_t> target;
  if (inputs.prune && inputs.prune->context) {
    auto& state = *inputs.prune->context;
    static const context_prune::ModelWindows kNoWindows;
    context_prune::lookup_by_name(inputs.prune->windows ? *inputs.prune->windows : kNoWindows,
                                  inputs.prune->default_window, state, inputs.model);
    // Only what could never be sent is cut here; the rest reaches the query loop, which summarises
    // a history past its threshold before it would cut anything.
    if (state.context_window() > 0) target = context_manager::window_fit_tokens(state.context_window());
  }
  // The loaded conversation is the session's own (its conversation cache): only what is sent is
  // copied out of it.
  const std::size_t original = loaded.size();
  std::vector<api::ModelMessage> history = condensed_replay(loaded);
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
