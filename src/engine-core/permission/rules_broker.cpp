#include "engine-core/permission/rules_broker.hpp"

#include <utility>

#include "engine-core/permission/mode_policy.hpp"
#include "permissions/project_rules.hpp"
#include "platform/log/log.hpp"

namespace tavik::permissions {
namespace {

constexpr std::string_view kTarget = "tavik_engine::policy";

// The tool's own question, or a new one; "allow always" is not offered: no stored rule could
// cover the call. No mode runs it unasked (auto mode would run an inline program it does not
// look into), though a mode may still refuse it.
PermissionCheck person_must_answer(const std::string& tool, const json::Value& input, PermissionCheck check,
                                   const std::string& reason) {
  if (check.behavior != PermissionBehavior::Ask || !check.prompt) {
    const std::optional<json::Value> updated = check.updated_input;
    const json::Value& shown = updated ? *updated : input;
    std::string message = tool + " wants to run";
    if (shown.is_object() && shown.contains("file_path") && shown["file_path"].is_string()) {
      message = tool + " wants to use " + shown["file_path"].get<std::string>();
    }
    check = PermissionCheck::ask(shown, tool, std::move(message));
  }
  check.prompt->message += "\n\nAsked because " + reason + ".";
  check.prompt->options = {std::string(kAllowOnce), std::string(kRejectOnce)};
  check.person_must_answer = true;
  return check;
}

}  // namespace

RulesBasedPermissionBroker::RulesBasedPermissionBroker(SharedPolicyStore store, SharedPermissionBroker inner,
                                                       PermissionModeReader mode)
    : store_(std::move(store)), inner_(std::move(inner)), mode_(std::move(mode)) {}

async::Task<tool::ToolCallOutcome> RulesBasedPermissionBroker::request(tool::SharedTool tool, json::Value input,
                                                                       const tool::ToolContext& context,
                                                                       PermissionCheck check) {
  const std::string name = tool->name();
  std::optional<std::string> cwd;
  if (context.cwd) cwd = context.cwd->string();
  // The store's lock is held for the match only, never while the inner broker waits.
  const PolicyMatch match = policy::match_tool_call(*store_, name, input, cwd);

  if (match.kind == PolicyMatch::Kind::Denied) {
    std::string message = std::string(kDeniedByStoredRule) + policy::rule_display(*match.rule);
    co_return tool::ToolError::permission_denied(name, std::move(message));
  }
  if (const std::vector<RuleSourceFault> faults = store_->faults();
      !faults.empty() && check.behavior != PermissionBehavior::Deny) {
    // The rules the user wrote are not all here: nothing runs on what is left unasked, whatever
    // the mode or an allow rule says, until the file is mended.
    const std::string reason = project_rules::unread_rules_reason(faults);
    const PermissionMode mode = mode_ ? mode_() : PermissionMode::Default;
    if (mode == PermissionMode::BypassPermissions || mode == PermissionMode::DontAsk) {
      co_return tool::ToolError::permission_denied(
          name, reason + "; the permission mode " + std::string(permission_mode_name(mode)) +
                    " asks nobody, so the call is refused; fix the file (or remove it) and try again");
    }
    PermissionCheck asked = person_must_answer(name, input, std::move(check), reason);
    co_return co_await inner_->request(std::move(tool), std::move(input), context, std::move(asked));
  }
  if (match.unjudged && check.behavior != PermissionBehavior::Deny) {
    // The deny rules cannot see what this call does: a person decides, or, in a mode that asks
    // nobody, it does not run.
    const PermissionMode mode = mode_ ? mode_() : PermissionMode::Default;
    if (mode == PermissionMode::BypassPermissions || mode == PermissionMode::DontAsk) {
      co_return tool::ToolError::permission_denied(
          name, match.unjudged->reason + "; the permission mode " + std::string(permission_mode_name(mode)) +
                    " asks nobody, so the call is refused; " + match.unjudged->fix);
    }
    // The question is made before the input moves on: arguments are evaluated in no set order.
    PermissionCheck asked = person_must_answer(name, input, std::move(check), match.unjudged->reason);
    co_return co_await inner_->request(std::move(tool), std::move(input), context, std::move(asked));
  }
  if (match.kind == PolicyMatch::Kind::Allowed) {
    // Plan mode promises that no file changes until the plan is approved; an allow rule for edits
    // (one saved by "allow always" before the plan started, say) would otherwise let the model
    // write files while it plans, so a file-edit tool keeps its own check and the mode refuses it.
    const bool plan_keeps_edit = mode_ && is_file_edit_tool(name) && mode_() == PermissionMode::Plan;
    if (!plan_keeps_edit) {
      log::debug(kTarget, "rules-based broker: auto-allow from stored rule",
                 {{"tool", name}, {"rule", policy::rule_display(*match.rule)}});
      check = PermissionCheck::allow(input);
    }
  }
  co_return co_await inner_->request(std::move(tool), std::move(input), context, std::move(check));
}

}  // namespace tavik::permissions
