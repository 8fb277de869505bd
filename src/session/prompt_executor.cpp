/*
 * Supplies the parts around a prompt turn that need no engine: the workflow controller's tool
 * policy, the texts for stop reasons and errors, the adding up of token usage, and two executors
 * that finish without reading their request. Callers tell success from failure by which
 * alternative the outcome's variant holds.
 */
#include "session/prompt_executor.hpp"

#include <set>

#include "types/ultraplan/workflow_policy.hpp"

namespace tavik::session {

TurnToolPolicy workflow_controller_policy() {
  auto policy = std::make_shared<const ultraplan::RuntimePolicy>(ultraplan::workflow_controller_policy());
  const std::set<std::string> direct = ultraplan::tool_name_set(*policy);
  // Braced initialisers are evaluated left to right, so run_id is copied out before the last
  // element moves the pointer away.
  return {policy->run_id, std::vector<std::string>(direct.begin(), direct.end()), std::move(policy)};
}

std::string_view stop_reason_wire_text(TurnStopReason reason) {
  switch (reason) {
    case TurnStopReason::EndTurn:
      return "end_turn";
    case TurnStopReason::MaxTokens:
      return "max_tokens";
    case TurnStopReason::MaxTurnRequests:
      return "max_turn_requests";
    case TurnStopReason::Refusal:
      return "refusal";
    case TurnStopReason::Cancelled:
      return "cancelled";
  }
  return "end_turn";
}

std::string PromptExecutorError::display() const {
  switch (kind) {
    case Kind::Cancelled:
      return "prompt turn was cancelled";
    case Kind::Failed:
      return "prompt executor failed: " + text;
    case Kind::Misconfigured:
      return "prompt executor misconfigured: " + text;
  }
  return text;
}

void accumulate_usage(UsageTotals& total, const UsageTotals& more) {
  // The room left is tested before adding, so the sum cannot wrap: 4294967290 plus 10 exceeds the
  // limit and becomes 4294967295.
  auto add = [](std::uint32_t& sum, std::uint32_t n) { sum = sum > UINT32_MAX - n ? UINT32_MAX : sum + n; };
  add(total.input_tokens, more.input_tokens);
  add(total.output_tokens, more.output_tokens);
  add(total.cache_read_input_tokens, more.cache_read_input_tokens);
  add(total.prompt_cache_hit_tokens, more.prompt_cache_hit_tokens);
  add(total.cache_creation_input_tokens, more.cache_creation_input_tokens);
  add(total.prompt_cache_miss_tokens, more.prompt_cache_miss_tokens);
}

bool delivered_what_it_carried(const PromptTurnOutcome& outcome) {
  const auto* error = std::get_if<PromptExecutorError>(&outcome.value);
  return error == nullptr;
}

async::Task<PromptTurnOutcome> NoopPromptExecutor::execute(PromptTurnRequest request) {
  (void)request;
  co_return PromptTurnOutcome{};
}

async::Task<PromptTurnOutcome> UnavailablePromptExecutor::execute(PromptTurnRequest request) {
  (void)request;
  // The reason is copied, so one executor can fail any number of turns. It is read through the
  // object, which must outlive the running task.
  co_return PromptTurnOutcome::error(PromptExecutorError::misconfigured(reason_));
}

}  // namespace tavik::session
