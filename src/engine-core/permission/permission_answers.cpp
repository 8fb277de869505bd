/*
 * Applies a person's answer to the reply, refusal text or result that a broker hands back. The
 * functions keep no state and work on their arguments alone; apply_plan_review_mode is the one
 * that builds on another, taking its mode from plan_review_mode. Those that receive an outcome
 * change it in place, and only when it is a successful object result.
 */
#include "engine-core/permission/permission_answers.hpp"

#include "platform/text/text.hpp"

namespace tavik::permissions {

std::optional<json::Value> workflow_revision_reply(std::string_view tool_name,
                                                   const std::optional<std::string>& extra_text) {
  if (tool_name != "Workflow" && tool_name != "RunWorkflow") return std::nullopt;
  if (!extra_text) return std::nullopt;
  std::string_view trimmed = text::trim(*extra_text);
  // substr stops at the end of the text, so a note shorter than the prefix compares unequal
  // instead of throwing.
  if (trimmed.substr(0, kWorkflowRevisionPrefix.size()) != kWorkflowRevisionPrefix) return std::nullopt;
  json::Value reply = json::Value::object();
  reply["status"] = "revision_requested";
  reply["action"] = "regenerate_workflow";
  reply["message"] =
      "The current Workflow call was not approved and was not run. Regenerate a new Workflow call that "
      "incorporates the requested changes before running it.";
  reply["feedback"] = std::string(trimmed);
  return reply;
}

PermissionOptionKind answered_option_kind(const std::vector<PermissionOption>& offered, std::string_view option_id) {
  for (const PermissionOption& option : offered) {
    // Ids are compared whole, and the first match wins if an id is offered twice.
    if (option.id == option_id) return option.kind;
  }
  return PermissionOptionKind::RejectOnce;
}

std::string rejection_message(std::string_view option_id, const std::optional<std::string>& note) {
  std::string message = "permission denied (option: ";
  message += option_id;
  message += ")";
  if (note && !note->empty()) {
    message += ". User note: ";
    message += *note;
  }
  return message;
}

void attach_extra_text(tool::ToolCallOutcome& outcome, const std::string& note) {
  // ok() is tested first because a failed outcome has no value to look into.
  if (!outcome.ok() || !outcome.value().is_object()) return;
  outcome.value()["permissionExtraText"] = note;
}

std::optional<std::string_view> plan_review_mode(std::string_view option_id) {
  if (option_id == "yes_default" || option_id == "yes_clear_context_default") return "default";
  if (option_id == "yes_accept_edits" || option_id == "yes_clear_context_accept") return "acceptEdits";
  if (option_id == "yes_bypass_permissions" || option_id == "yes_clear_context_bypass") return "bypassPermissions";
  return std::nullopt;
}

void apply_plan_review_mode(tool::ToolCallOutcome& outcome, std::string_view option_id) {
  const auto mode = plan_review_mode(option_id);
  if (!mode || !outcome.ok() || !outcome.value().is_object()) return;
  json::Value& result = outcome.value();
  const auto exited = result.find("exitedPlanMode");
  // The result must itself say that the plan was left and already carry a mode: {"exitedPlanMode":
  // true, "mode": "default"} answered with yes_accept_edits gets "acceptEdits", while one with
  // exitedPlanMode false keeps its mode.
  if (exited == result.end() || !exited->is_boolean() || !exited->get<bool>() || !result.contains("mode")) return;
  result["mode"] = std::string(*mode);
}

}  // namespace tavik::permissions
