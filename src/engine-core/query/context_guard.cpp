#include "engine-core/query/context_guard.hpp"

#include <algorithm>

#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/prompt/request.hpp"
#include "engine-core/prompt/token_estimate.hpp"
#include "engine-core/query/history_budget.hpp"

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

std::uint32_t request_target(std::uint32_t window, std::uint32_t answer_reserve) {
  const std::uint32_t reserve = std::max(answer_reserve, kAnswerReserveFloor);
  const std::uint32_t large_window = std::max(saturating_sub(saturating_sub(window, reserve), kHeadroom), kTargetFloor);
  // Everything the window carries with room for the answer, less a sixty-fourth for the
  // estimate's error. A fixed headroom, or half the window, sits below the system text and the
  // tools alone in a small window (a local model's 16k or 32k): the guard would then cut every
  // request to its prompt, summary and all.
  const std::uint32_t fitted = saturating_sub(window - std::min<std::uint32_t>(kAnswerReserveFloor, window / 4), window / 64);
  return std::max(large_window, fitted);
}

std::uint32_t overflow_target(std::uint32_t window, std::uint32_t answer_reserve, std::uint32_t estimate) {
  const std::uint64_t seventy = std::min<std::uint64_t>(std::uint64_t{estimate} * 70, UINT32_MAX) / 100;
  const auto ratio = static_cast<std::uint32_t>(seventy);
  return std::max(std::min(ratio, request_target(window, answer_reserve)), kTargetFloor);
}

std::size_t keep_tail(const std::vector<api::ModelMessage>& messages) {
  if (messages.size() < 2) return 1;
  const auto& reminder = messages[messages.size() - 2];
  const auto& last = messages.back();
  const bool is_reminder = reminder.role == api::ModelRole::User && prompt::runtime_context_of(reminder).has_value();
  return is_reminder && last.role == api::ModelRole::User && !holds_tool_result(last) ? 2 : 1;
}

std::uint64_t history_tokens(const std::optional<std::string>& system, const std::vector<api::ModelMessage>& messages) {
  const std::uint64_t system_tokens = system ? (system->size() + 3) / 4 : 0;
  return context_manager::saturating_add(system_tokens, context_manager::estimate_message_tokens(messages));
}

std::size_t protected_tail(const std::vector<api::ModelMessage>& messages) {
  std::size_t i = messages.size();
  while (i > 0 && messages[i - 1].role == api::ModelRole::User && !holds_tool_result(messages[i - 1])) --i;
  if (i > 0 && messages[i - 1].role == api::ModelRole::User) {
    --i;
    if (i > 0 && messages[i - 1].role == api::ModelRole::Assistant) --i;
  }
  return std::max<std::size_t>(messages.size() - i, messages.empty() ? 0 : 1);
}

std::size_t current_prompt_index(const std::vector<api::ModelMessage>& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    const auto& m = messages[i];
    if (m.role != api::ModelRole::User || holds_tool_result(m) || prompt::runtime_context_of(m)) continue;
    // A turn condensed once already stands behind the notes of that cut, its prompt quoted in the
    // message before them: taking a note for the prompt would size the next cut's quote to the
    // note alone, and the user's prompt would drop out of the request on the second cut.
    if (context_prune::is_condensed_note(m)) continue;
    if (std::any_of(m.content.begin(), m.content.end(),
                    [](const api::ContentBlock& b) { return std::holds_alternative<api::block::Text>(b); })) {
      return i;
    }
  }
  return messages.size();
}

namespace {

// Tokens of the user texts from `from` on, as the condensed part's quote counts them: a quote
// at least this large reaches back to the prompt whatever the cut.
std::uint64_t user_text_cost_from(const std::vector<api::ModelMessage>& messages, std::size_t from) {
  std::uint64_t cost = 0;
  for (std::size_t i = from; i < messages.size(); ++i) {
    if (messages[i].role != api::ModelRole::User) continue;
    for (const auto& block : messages[i].content) {
      if (const auto* text = std::get_if<api::block::Text>(&block)) cost += text->text.size() / 4 + 1;
    }
  }
  return cost;
}

std::uint64_t quote_budget(const std::vector<api::ModelMessage>& messages, std::uint64_t target_tokens) {
  const std::uint64_t prompt_cost = user_text_cost_from(messages, current_prompt_index(messages));
  const auto target = static_cast<std::uint32_t>(std::min<std::uint64_t>(target_tokens, UINT32_MAX));
  return std::max(context_manager::quote_budget_for(target), prompt_cost);
}

}  // namespace

TrimOutcome fit_history(const std::optional<std::string>& system, std::vector<api::ModelMessage>& messages,
                        std::uint64_t target_tokens, std::size_t max_keep) {
  const std::size_t n = messages.size();
  std::size_t keep = protected_tail(messages);
  const std::size_t prompt_at = current_prompt_index(messages);
  if (prompt_at < n && n - prompt_at <= max_keep) keep = std::max(keep, n - prompt_at);
  const auto target = static_cast<std::uint32_t>(std::min<std::uint64_t>(target_tokens, UINT32_MAX));
  TrimOutcome outcome;
  if (keep >= n) {
    outcome.before_tokens = outcome.after_tokens = history_tokens(system, messages);
    outcome.before_messages = outcome.after_messages = n;
    return outcome;
  }
  const std::uint64_t quote = quote_budget(messages, target_tokens);
  auto budgeted =
      context_manager::estimate_request_tokens(std::move(messages), system, target, std::max(max_keep, keep), keep, quote);
  messages = std::move(budgeted.messages);
  outcome.before_tokens = budgeted.before_tokens;
  outcome.after_tokens = budgeted.after_tokens;
  outcome.before_messages = budgeted.before_messages;
  outcome.after_messages = budgeted.after_messages;
  return outcome;
}

bool condense_to_protected_tail(std::vector<api::ModelMessage>& messages) {
  const std::size_t n = messages.size();
  const std::size_t keep = protected_tail(messages);
  if (keep >= n) return false;
  const std::uint64_t budget = quote_budget(messages, 0);
  messages = context_prune::pruned_copy(messages, n - keep, 1, nullptr, budget);
  return true;
}

}  // namespace tavik::engine::context_guard
