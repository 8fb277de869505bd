/*
 * Works out how many tokens a request's history may take and cuts the oldest messages until it
 * fits. The target functions turn the window and the answer's reserve into a budget, and the trim
 * applies a budget to the message list in place. All sizes are estimates, and sums saturate
 * instead of wrapping.
 */
#include "engine/query/context_guard.hpp"

#include <algorithm>

#include "engine/context/outbound_compaction.hpp"
#include "engine/context/pairing_repair.hpp"
#include "engine/prompt/request.hpp"
#include "engine/prompt/token_estimate.hpp"

namespace tavik::engine::context_guard {
namespace {

constexpr std::uint32_t kAnswerReserveFloor = 3000;
constexpr std::uint32_t kHeadroom = 64000;
constexpr std::uint32_t kTargetFloor = 8000;

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

bool holds_tool_result(const api::ModelMessage& message) {
  return std::any_of(message.content.begin(), message.content.end(),
                     [](const api::ContentBlock& b) { return std::holds_alternative<api::block::ToolResult>(b); });
}

}  // namespace

// A window of 200000 with a reserve of 8000 gives 200000 - 8000 - 64000 = 128000. With 64000 and
// 1000, the reserve rises to 3000, the subtraction stops at 0 and the floor gives 8000.
std::uint32_t request_target(std::uint32_t window, std::uint32_t answer_reserve) {
  const std::uint32_t reserve = std::max(answer_reserve, kAnswerReserveFloor);
  return std::max(saturating_sub(saturating_sub(window, reserve), kHeadroom), kTargetFloor);
}

std::uint32_t overflow_target(std::uint32_t window, std::uint32_t answer_reserve, std::uint32_t estimate) {
  // Multiplied in 64 bits and capped before the division, so the result always fits the cast
  // below. An estimate of 150000 gives 105000; one of 10000 gives 7000, which the floor lifts to
  // 8000.
  const std::uint64_t seventy = std::min<std::uint64_t>(std::uint64_t{estimate} * 70, UINT32_MAX) / 100;
  const auto ratio = static_cast<std::uint32_t>(seventy);
  return std::max(std::min(ratio, request_target(window, answer_reserve)), kTargetFloor);
}

// Counts the newest messages that belong together: 2 when a runtime-context message stands right
// before a user message without tool results, else 1. An empty list gives 1 as well, so the count
// can exceed the size.
std::size_t keep_tail(const std::vector<api::ModelMessage>& messages) {
  if (messages.size() < 2) return 1;
  const auto& reminder = messages[messages.size() - 2];
  const auto& last = messages.back();
  const bool is_reminder = reminder.role == api::ModelRole::User && prompt::runtime_context_of(reminder).has_value();
  return is_reminder && last.role == api::ModelRole::User && !holds_tool_result(last) ? 2 : 1;
}

std::uint64_t history_tokens(const std::optional<std::string>& system, const std::vector<api::ModelMessage>& messages) {
  // Four bytes count as one token, rounded up: 10 bytes give 3.
  const std::uint64_t system_tokens = system ? (system->size() + 3) / 4 : 0;
  return context_manager::saturating_add(system_tokens, context_manager::estimate_message_tokens(messages));
}

TrimOutcome trim_history(const std::optional<std::string>& system, std::vector<api::ModelMessage>& messages,
                         std::uint64_t target_tokens, std::size_t max_keep, std::size_t min_keep) {
  TrimOutcome outcome;
  outcome.before_tokens = history_tokens(system, messages);
  outcome.before_messages = messages.size();
  outcome.after_tokens = outcome.before_tokens;
  outcome.after_messages = outcome.before_messages;
  if (outcome.before_tokens <= target_tokens) return outcome;

  const std::size_t n = messages.size();
  const std::uint64_t system_tokens = system ? (system->size() + 3) / 4 : 0;
  // Walk from the newest message back, summing, to find how many recent messages fit.
  std::size_t keep = std::min(min_keep, n);
  std::uint64_t total = system_tokens;
  for (std::size_t k = 1; k <= std::min(max_keep, n); ++k) {
    const auto& message = messages[n - k];
    std::uint64_t cost = 4;  // each message's own share, as the estimate counts it
    for (const auto& block : message.content)
      cost = context_manager::saturating_add(cost, context_manager::estimate_block_tokens(block));
    total = context_manager::saturating_add(total, cost);
    // Stops at the first message that does not fit, so the kept part has no gaps. With a target of
    // 100, a system share of 10 and costs of 30, 40 and 50 from the newest back, the totals are
    // 40, 80 and 130, and two messages stay.
    if (total > target_tokens) break;
    keep = std::max(keep, k);
  }
  if (keep < n) {
    // Tool results never go out without the call they answer: a cut between them keeps both
    // (one message more than fits), and a message the repair left empty is not sent at all.
    const std::size_t cut = context_prune::pair_guarded_cut(messages, n - keep);
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(cut));
    // Runs after the cut, which can separate calls from results, and before the empty messages are
    // removed, since the repair may create them.
    context_prune::ensure_tool_result_pairing(messages);
    std::erase_if(messages, [](const api::ModelMessage& m) { return m.content.empty(); });
  }
  // Counted afresh because the repair may change contents. The result can still lie above the
  // target, so the caller has to compare it.
  outcome.after_tokens = history_tokens(system, messages);
  outcome.after_messages = messages.size();
  return outcome;
}

}  // namespace tavik::engine::context_guard
