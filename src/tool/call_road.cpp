#include "tool/call_road.hpp"

#include "platform/log/log.hpp"
#include "tool/schema.hpp"

namespace tavik::tool {

using permissions::PermissionBehavior;
using permissions::PermissionCheck;

namespace {

// The run's policy decides before anything else of the call, on the run state as it now stands:
// an enforced refusal ends the call with its reason; an observed one is logged and the call runs.
// The state is brought up to date for every call, policy or not: the tool itself may read it
// (ExitPlanMode checks the plan against the run's manifest).
std::optional<ToolError> ultraplan_refusal(const Tool& tool, const ToolContext& context) {
  if (context.ultraplan_hook && context.ultraplan_state && *context.ultraplan_hook)
    (*context.ultraplan_hook)(context.ultraplan_state);
  if (!context.tool_policy || !context.tool_policy->ultraplan) return std::nullopt;
  const ultraplan::RuntimePolicy& policy = *context.tool_policy->ultraplan;
  std::vector<std::string> aliases;
  for (std::string_view alias : tool.aliases()) aliases.emplace_back(alias);
  const std::string name = tool.name();
  auto reason = ultraplan::check_tool_policy(policy, name, aliases);
  if (!reason) return std::nullopt;
  if (policy.enforce) return ToolError::permission_denied(name, "ultraplan policy denied tool invocation: " + *reason);
  log::warn("tavik_engine", "ultraplan policy observe: tool invocation would be denied",
            {{"tool", name}, {"run_id", policy.run_id}, {"phase", policy.phase}, {"reason", *reason}});
  return std::nullopt;
}

}  // namespace

async::Task<ToolCallOutcome> run_tool_call(const ToolRegistry& registry, std::string name, json::Value input,
                                           ToolContext context,
                                           std::shared_ptr<permissions::PermissionBroker> turn_broker) {
  SharedTool tool = registry.find_tool_by_name(name);
  if (!tool && context.dynamic_tools) tool = context.dynamic_tools(context, name);
  if (!tool) co_return ToolError::not_registered(std::move(name));
  co_return co_await run_found_tool(std::move(tool), std::move(input), context, std::move(turn_broker));
}

async::Task<ToolCallOutcome> run_found_tool(SharedTool tool, json::Value input, ToolContext context,
                                            std::shared_ptr<permissions::PermissionBroker> turn_broker) {
  const std::string tool_name = tool->name();

  if (auto refusal = ultraplan_refusal(*tool, context)) co_return std::move(*refusal);

  if (auto report = validate_against_schema(tool_name, tool->input_schema(), input)) {
    co_return ToolError::invalid_input(tool_name, format_schema_issues(*report), 400);
  }

  auto validation = co_await tool->validate_in_context(input, context);
  if (!validation.ok()) co_return std::move(validation).error();
  if (!validation.value().result) {
    const auto& v = validation.value();
    co_return ToolError::invalid_input(tool_name, v.message.value_or("tool input failed validation"), v.error_code);
  }

  auto check = co_await tool->check_permissions(input, context);
  if (!check.ok()) co_return std::move(check).error();

  // A replay is the user's answer, in a front end, to one denied call: it needs that call's id,
  // and it covers that call alone. The tool runs with the marker taken off its context, so what
  // the tool starts in turn (a sub-agent, a nested call) meets the permission step again.
  if (context.denial_replay && context.tool_call_id) {
    log::info("tavik_engine", "tavik-engine: bypassing permission gate for explicit denial replay",
              {{"tool", tool_name}, {"tool_use_id", *context.tool_call_id}, {"reason", *context.denial_replay}});
    context.denial_replay.reset();
    co_return co_await tool->call(std::move(input), context);
  }
  context.denial_replay.reset();

  auto broker = context.permission_broker ? context.permission_broker : turn_broker;
  if (broker) co_return co_await broker->request(std::move(tool), std::move(input), context, std::move(check).value());
  // Nobody to ask: a question is refused, never taken as approved.
  co_return co_await NonInteractivePermissionBroker().request(std::move(tool), std::move(input), context,
                                                              std::move(check).value());
}

async::Task<ToolCallOutcome> default_request_handling(SharedTool tool, json::Value input, const ToolContext& context,
                                                      PermissionCheck check) {
  if (check.behavior == PermissionBehavior::Deny) {
    co_return ToolError::permission_denied(tool->name(),
                                           check.message.value_or(std::string(permissions::kToolPermissionDenied)));
  }
  if (check.updated_input) co_return co_await tool->call(std::move(*check.updated_input), context);
  co_return co_await tool->call(std::move(input), context);
}

async::Task<ToolCallOutcome> NonInteractivePermissionBroker::request(SharedTool tool, json::Value input,
                                                                     const ToolContext& context,
                                                                     PermissionCheck check) {
  if (check.behavior == PermissionBehavior::Ask) {
    std::string reason;
    if (check.prompt) {
      reason = "permission required: " + check.prompt->title;
    } else if (check.message) {
      reason = *check.message;
    } else {
      reason = std::string(kNotWired);
    }
    co_return ToolError::permission_denied(tool->name(), std::move(reason));
  }
  co_return co_await default_request_handling(std::move(tool), std::move(input), context, std::move(check));
}

}  // namespace tavik::tool
