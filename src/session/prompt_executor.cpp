#include "session/prompt_executor.hpp"

namespace tavik::session {

TurnToolPolicy workflow_controller_policy() { return {"workflow_controller", {"Workflow", "RunWorkflow"}, nullptr}; }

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

bool delivered_what_it_carried(const PromptTurnOutcome& outcome) {
  const auto* error = std::get_if<PromptExecutorError>(&outcome.value);
  return !error || error->kind == PromptExecutorError::Kind::Cancelled;
}

async::Task<PromptTurnOutcome> NoopPromptExecutor::execute(PromptTurnRequest request) {
  (void)request;
  co_return PromptTurnOutcome{};
}

async::Task<PromptTurnOutcome> UnavailablePromptExecutor::execute(PromptTurnRequest request) {
  (void)request;
  co_return PromptTurnOutcome::error(PromptExecutorError::misconfigured(reason_));
}

}  // namespace tavik::session
