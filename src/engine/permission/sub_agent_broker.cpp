#include "engine/permission/sub_agent_broker.hpp"

#include <utility>

#include "tool/call_road.hpp"
#include "tool/tool_error.hpp"
#include "tools-core/shell_classification.hpp"

namespace tavik::permissions {

bool needs_user_approval(std::string_view tool_name, const json::Value& input) {
  return tools_core::shell_call_mutates_git_stash(tool_name, input) ||
         tools_core::shell_call_deletes_files(tool_name, input) || tools_core::shell_call_is_opaque(tool_name, input);
}

SubAgentPermissionBroker::SubAgentPermissionBroker(SharedPermissionBroker parent, AgentBackgroundCheck background)
    : parent_(std::move(parent)), background_(std::move(background)) {}

async::Task<tool::ToolCallOutcome> SubAgentPermissionBroker::request(tool::SharedTool tool, json::Value input,
                                                                     const tool::ToolContext& context,
                                                                     PermissionCheck check) {
  if (check.behavior != PermissionBehavior::Ask) {
    co_return co_await tool::default_request_handling(std::move(tool), std::move(input), context, std::move(check));
  }
  const json::Value& judged = check.updated_input ? *check.updated_input : input;
  if (!needs_user_approval(tool->name(), judged)) {
    co_return co_await tool::default_request_handling(std::move(tool), std::move(input), context, std::move(check));
  }
  if (background_ && background_()) {
    co_return tool::ToolError::permission_denied(tool->name(), std::string(kBackgroundApprovalRefusal));
  }
  co_return co_await parent_->request(std::move(tool), std::move(input), context, std::move(check));
}

}  // namespace tavik::permissions
