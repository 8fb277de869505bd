/*
 * Settles a model request's output limit, thinking and effort independently, so a turn may choose
 * one and leave the others. Effort has no default among the arguments: unchosen, it stays as the
 * request already had it.
 */
#include "engine/executor/turn_thinking.hpp"

namespace tavik::engine::executor {
namespace {

api::ReasoningEffort effort_from_byte(std::uint8_t value) {
  switch (value) {
    case 0:
      return api::ReasoningEffort::Low;
    case 1:
      return api::ReasoningEffort::Medium;
    case 3:
      return api::ReasoningEffort::XHigh;
    // 2 lands here too, so 2 and 9 both give High.
    default:
      return api::ReasoningEffort::High;
  }
}

}  // namespace

void apply_thinking_settings(prompt::QueryRequestSettings& request, const session::ThinkingSettings& turn,
                             std::uint32_t default_max_tokens,
                             const std::optional<api::ThinkingConfig>& default_thinking) {
  request.max_tokens = turn.max_output_tokens.value_or(default_max_tokens);
  request.thinking = default_thinking;
  if (turn.thinking_budget) {
    // Replaces the default just assigned; with no budget chosen, that default stands.
    request.thinking = *turn.thinking_budget == 0 ? api::ThinkingConfig::disabled()
                                                  : api::ThinkingConfig::enabled(*turn.thinking_budget);
  }
  if (turn.reasoning_effort) request.reasoning_effort = effort_from_byte(*turn.reasoning_effort);
}

}  // namespace tavik::engine::executor
