/*
 * Puts the PermissionRequest hooks in front of another permission broker. A request runs the
 * hooks, folds their effects into an outcome, and then either returns a denial at once or calls
 * the inner broker with the input and check as they now stand. Whichever side denies,
 * observe_denial runs the PermissionDenied hooks with the tool's name, the call's id, the message
 * and the input. Hook failures are logged and leave the decision unchanged.
 */
#include "hooks/permission_broker.hpp"

#include "platform/log/log.hpp"
#include "tool/tool_error.hpp"

namespace tavik::hooks {

namespace {
constexpr std::string_view kTarget = "tavik_engine::hooks";

// Reports a denial that is already decided, so a failing run is only logged. The name and id are
// kept rather than moved, because the warning needs them after the await.
async::Task<void> observe_denial(const HookService& hooks, HookContext context, std::string tool_name,
                                 std::string tool_use_id, std::string message, json::Value input,
                                 std::string_view failure_line) {
  auto status = co_await run_permission_denied_hooks(std::move(context), tool_name, tool_use_id, std::move(message),
                                                     std::move(input));
  if (!status) {
    log::warn(kTarget, failure_line,
              {{"error", status.error().message()}, {"tool", tool_name}, {"tool_use_id", tool_use_id}});
  }
}
}  // namespace

// A coroutine that reads `context` again after suspending, so the caller must keep it alive until
// the task ends.
async::Task<tool::ToolCallOutcome> HookPermissionBroker::request(tool::SharedTool tool, json::Value input,
                                                                 const tool::ToolContext& context,
                                                                 permissions::PermissionCheck check) {
  const std::string tool_name = tool->name();
  const std::string tool_use_id = context.tool_call_id.value_or(std::string());
  std::optional<std::string> message = check.message;
  if (!message && check.prompt) message = check.prompt->message;
  HookContext hook_context = hooks_->context_for(context.cwd, context.session_id);

  auto summary = co_await hooks_->run(
      HookEventPayload::permission_request(tool_name, input, tool_use_id, std::move(message)), hook_context);
  if (!summary) {
    log::warn(kTarget, "PermissionRequest hook runtime failed; continuing permission flow",
              {{"error", summary.error().message()}, {"tool", tool_name}, {"tool_use_id", tool_use_id}});
  } else {
    using Decision = PermissionRequestHookOutcome::Decision;
    auto outcome = apply_permission_request_effects(input, summary->effects);
    if (outcome.decision == Decision::Deny) {
      // `input` is still the one the call arrived with, since the hooks' version replaces it
      // further down.
      co_await observe_denial(*hooks_, hook_context, tool_name, tool_use_id, outcome.deny_message, input,
                              "PermissionDenied hook runtime failed after hook denial");
      co_return tool::ToolError::permission_denied(tool_name, outcome.deny_message);
    }
    input = std::move(outcome.input);
    if (outcome.decision == Decision::Allow) {
      // Built after the input is replaced, so that the allowing check carries the input that will
      // be passed on.
      check = permissions::PermissionCheck::allow(input);
    }
  }

  // The inner call consumes `input`, and the PermissionDenied hooks may need it afterwards.
  json::Value passed = input;
  auto result = co_await inner_->request(tool, std::move(input), context, std::move(check));
  if (!result.ok() && result.error().kind() == tool::ToolError::Kind::PermissionDenied) {
    co_await observe_denial(*hooks_, hook_context, tool_name, tool_use_id, result.error().message(), std::move(passed),
                            "PermissionDenied hook runtime failed; preserving denial");
  }
  co_return result;
}

permissions::SharedPermissionBroker wrap_with_permission_hooks(permissions::SharedPermissionBroker inner,
                                                               SharedHookService hooks) {
  if (!inner || !hooks) return inner;
  return std::make_shared<HookPermissionBroker>(std::move(inner), std::move(hooks));
}

}  // namespace tavik::hooks
