/*
 * Shortens a conversation until its estimated size fits a token target. The messages are pruned
 * with a long recent tail first and then with shorter ones, and the first candidate that fits is
 * returned. If none fits, the smallest estimate wins, so the result can still exceed the target
 * and a caller must compare after_tokens.
 */
#include "engine/query/history_budget.hpp"

#include <algorithm>

#include "engine/context/outbound_compaction.hpp"
#include "engine/query/context_guard.hpp"
#include "engine/prompt/token_estimate.hpp"

namespace tavik::engine::context_manager {

std::uint32_t request_target_tokens(std::uint32_t window, std::uint32_t threshold, std::uint32_t max_output) {
  return std::min(threshold, context_guard::request_target(window, max_output));
}

std::uint32_t history_estimate(const std::optional<std::string>& system,
                               const std::vector<api::ModelMessage>& messages) {
  const std::uint64_t total =
      saturating_add(system ? quarter_bytes(system->size()) : 0, estimate_message_tokens(messages));
  // Clamped rather than cut to 32 bits, since a wrapped total would look small and pass for
  // fitting.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

BudgetedHistory estimate_request_tokens(std::vector<api::ModelMessage> messages,
                                        const std::optional<std::string>& system, std::uint32_t target,
                                        std::size_t max_tail, std::size_t min_tail) {
  BudgetedHistory out;
  const std::size_t n = messages.size();
  out.before_messages = n;
  out.before_tokens = history_estimate(system, messages);
  out.after_messages = n;
  out.after_tokens = out.before_tokens;
  if (out.before_tokens <= target || n < 2) {
    out.messages = std::move(messages);
    return out;
  }
  const std::size_t hi = std::min(n - 1, max_tail);
  const std::size_t lo = std::min(hi, min_tail);
  std::optional<std::vector<api::ModelMessage>> best;
  std::uint32_t best_tokens = out.before_tokens;
  // With n = 10, max_tail = 6 and min_tail = 2, k runs 6, 5, 4, 3, 2. The test comes before the
  // decrement, so lo itself is tried and lo = 0 still ends the loop.
  for (std::size_t k = hi + 1; k-- > lo;) {
    auto candidate = context_prune::prune_outbound(messages, n - k, (k + 1) / 2);
    const std::uint32_t tokens = history_estimate(system, candidate);
    if (tokens <= target) {
      out.after_messages = candidate.size();
      out.after_tokens = tokens;
      out.messages = std::move(candidate);
      return out;
    }
    // best_tokens starts at the unpruned size, so a candidate that saves nothing never replaces
    // the original.
    if (tokens < best_tokens) {
      best_tokens = tokens;
      best = std::move(candidate);
    }
  }
  if (best) {
    out.after_messages = best->size();
    out.after_tokens = best_tokens;
    out.messages = std::move(*best);
  } else {
    out.messages = std::move(messages);
  }
  return out;
}

}  // namespace tavik::engine::context_manager
