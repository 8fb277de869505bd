#include "tools-plan/enter_plan_mode_tool.hpp"

#include "tool/tool_context.hpp"

namespace tavik::tools_plan {

std::string_view EnterPlanModeTool::description() const {
  return "Requests permission to enter plan mode for complex tasks requiring exploration and design.\n"
         "\n"
         "Prefer this tool whenever a task is non-trivial: multiple valid approaches, architectural decisions, "
         "multi-file changes, unclear requirements, or anything where getting user sign-off before coding prevents "
         "rework.\n"
         "\n"
         "This tool requires user approval. Once approved, the session transitions into plan mode where you:\n"
         "1. Thoroughly explore the codebase using Glob, Grep, and Read tools\n"
         "2. Understand existing patterns and architecture\n"
         "3. Design an implementation approach\n"
         "4. Use AskUserQuestion if you need to clarify the approach\n"
         "5. Exit plan mode with ExitPlanMode when ready to implement\n"
         "\n"
         "DO NOT write or edit files while in plan mode \xE2\x80\x94 it is a read-only exploration and planning "
         "phase.";
}

std::string_view entered_plan_mode_message() {
  return "Entered plan mode. You should now focus on exploring the codebase and designing an implementation "
         "approach.\n"
         "\n"
         "In plan mode, you should:\n"
         "1. Thoroughly explore the codebase to understand existing patterns\n"
         "2. Identify similar features and architectural approaches\n"
         "3. Consider multiple approaches and their trade-offs\n"
         "4. Use AskUserQuestion if you need to clarify the approach\n"
         "5. Design a concrete implementation strategy\n"
         "6. When ready, use ExitPlanMode to present your plan for approval\n"
         "\n"
         "Remember: DO NOT write or edit any files yet. This is a read-only exploration and planning phase.";
}

json::Value EnterPlanModeTool::input_schema() const {
  return {{"type", "object"}, {"properties", json::Value::object()}, {"additionalProperties", false}};
}

// A teammate is turned away at validation, before anyone is asked to allow the switch.
async::Task<tool::ToolResult<tool::ValidationResult>> EnterPlanModeTool::validate_in_context(
    const json::Value& /*input*/, const tool::ToolContext& context) const {
  if (context.teammate) co_return tool::ValidationResult::invalid(400, std::string(kEnterPlanModeAgentContext));
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> EnterPlanModeTool::check_permissions(
    const json::Value& input, const tool::ToolContext& /*context*/) const {
  permissions::PermissionCheck check = permissions::PermissionCheck::ask(
      input, "Enter plan mode", "Switch to plan mode for exploration and design before making changes?");
  check.prompt->options = {std::string(permissions::kAllowOnce), std::string(permissions::kRejectOnce)};
  co_return check;
}

async::Task<tool::ToolCallOutcome> EnterPlanModeTool::call(json::Value /*input*/,
                                                           const tool::ToolContext& context) const {
  if (context.teammate) {
    co_return tool::ToolError::execution_failed(std::string(kEnterPlanModeName),
                                                std::string(kEnterPlanModeAgentContext));
  }
  co_return json::Value{{"enteredPlanMode", true}, {"message", entered_plan_mode_message()}, {"mode", "plan"}};
}

}  // namespace tavik::tools_plan
