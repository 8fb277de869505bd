/*
 * Estimates what a conversation costs in tokens and shrinks it when it costs too much.
 * history_estimate is the common measure: estimate_request_tokens compares every candidate history
 * by it, and recompute_usage falls back on it when usage_from_baseline has no measured count to
 * build on. Sums are made in 64 bits and clamped on the way to 32, so a huge history reads as the
 * maximum rather than wrapping to a small figure that would seem to fit.
 */
#include "engine-core/query/history_budget.hpp"

#include <algorithm>

#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/query/context_guard.hpp"
#include "engine-core/prompt/token_estimate.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::context_manager {

std::uint32_t window_fit_tokens(std::uint32_t window) {
  // Taking the smaller reserve keeps the subtraction from wrapping: a window of 200000 gives
  // 197000, 8000 gives 6000, and 0 gives 0.
  return window - std::min<std::uint32_t>(3000, window / 4);
}

std::uint32_t history_estimate(const std::optional<std::string>& system,
                               const std::vector<api::ModelMessage>& messages) {
  const std::uint64_t total =
      saturating_add(system ? quarter_bytes(system->size()) : 0, estimate_message_tokens(messages));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

BudgetedHistory estimate_request_tokens(std::vector<api::ModelMessage> messages,
                                        const std::optional<std::string>& system, std::uint32_t target,
                                        std::size_t max_tail, std::size_t min_tail,
                                        std::uint64_t user_text_budget) {
  BudgetedHistory out;
  const std::size_t n = messages.size();
  out.before_messages = n;
  out.before_tokens = history_estimate(system, messages);
  out.after_messages = n;
  out.after_tokens = out.before_tokens;
  // With a single message there is no older part to condense beside a kept tail, so it is returned
  // even when it is over the target.
  if (out.before_tokens <= target || n < 2) {
    out.messages = std::move(messages);
    return out;
  }
  // At most n - 1 messages are kept, so at least one is condensed, and `lo` is held to `hi` so
  // that at least one tail is tried. Ten messages with max_tail 20 and min_tail 4 give tails of 9
  // down to 4.
  const std::size_t hi = std::min(n - 1, max_tail);
  const std::size_t lo = std::min(hi, min_tail);
  std::optional<std::vector<api::ModelMessage>> best;
  std::uint32_t best_tokens = out.before_tokens;
  // The test compares before it decrements, so the body sees hi down to lo inclusive and a `lo` of
  // 0 ends the loop without an endless unsigned countdown. Longest first means the first fit keeps
  // the most recent messages.
  for (std::size_t k = hi + 1; k-- > lo;) {
    auto candidate = context_prune::pruned_copy(messages, n - k, (k + 1) / 2, nullptr, user_text_budget);
    const std::uint32_t tokens = history_estimate(system, candidate);
    if (tokens <= target) {
      out.after_messages = candidate.size();
      out.after_tokens = tokens;
      out.messages = std::move(candidate);
      return out;
    }
    // Starting from the input's own cost, the strict comparison turns down a candidate that saves
    // nothing, and between equal ones it keeps the longer tail.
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
    // The input can be moved only now, since each candidate was built from it. The after figures
    // still equal the before figures, so changed() is false.
    out.messages = std::move(messages);
  }
  return out;
}

std::uint64_t quote_budget_for(std::uint32_t target) {
  // A target of 40000 allows 10000 tokens of quotes; from 80000 up the fixed maximum applies.
  return std::min<std::uint64_t>(context_prune::kUserTextBudget, target / 4);
}

void push_user_text(std::vector<api::ModelMessage>& messages, std::string text) {
  // Joining the last user message avoids two user messages in a row.
  if (!messages.empty() && messages.back().role == api::ModelRole::User) {
    messages.back().content.emplace_back(api::block::Text{std::move(text)});
    return;
  }
  messages.push_back(api::ModelMessage{api::ModelRole::User, {api::block::Text{std::move(text)}}});
}

std::optional<std::uint32_t> usage_from_baseline(const std::vector<api::ModelMessage>& messages,
                                                 const std::optional<UsageBaseline>& baseline) {
  // An index equal to the size is valid: nothing followed the measured request, and its count is
  // returned as it is.
  if (!baseline || baseline->message_index > messages.size()) return std::nullopt;
  constexpr std::uint64_t kTop = UINT32_MAX;
  // The provider measured the conversation up to the baseline; only what came after is guessed.
  std::uint64_t after = 0;
  for (std::size_t i = baseline->message_index; i < messages.size(); ++i) {
    std::uint64_t blocks = 0;
    for (const auto& block : messages[i].content) blocks = saturating_add(blocks, estimate_block_tokens(block));
    // Each message costs 4 tokens beyond its blocks. A baseline of 1000 at index 2, followed by
    // messages whose blocks cost 10 and 20, gives 1000 + 14 + 24 = 1038.
    after = saturating_add(saturating_add(after, 4), blocks);
  }
  return static_cast<std::uint32_t>(std::min(saturating_add(baseline->input_tokens, std::min(after, kTop)), kTop));
}

std::uint32_t recompute_usage(const std::vector<api::ModelMessage>& messages, const std::optional<std::string>& system,
                              const std::optional<UsageBaseline>& baseline, context_prune::ContextState& budget,
                              prompt::UsageTracker* tracker) {
  const auto measured = usage_from_baseline(messages, baseline);
  const std::uint32_t figure = measured ? *measured : history_estimate(system, messages);
  budget.record_usage(figure, context_prune::UsageSource::Estimated);
  if (tracker != nullptr) {
    tracker->context_tokens.store(figure);
    // Marked as not measured even when a baseline was used, because the figure may include an
    // estimate of later messages.
    tracker->context_measured.store(false);
  }
  log::debug("tavik_engine::context_manager", "context manager: recomputed estimated context usage",
             {{"estimated_input_tokens", std::to_string(figure)}, {"has_baseline", baseline ? "true" : "false"}});
  return figure;
}

}  // namespace tavik::engine::context_manager
