/*
 * Ends the process's current team by handing its deletion to the team manager on the context, and
 * forgets the team once that has succeeded.
 */
#include "tools-teams/team_delete_tool.hpp"

#include "tasks/team_file.hpp"
#include "tool/team_manager.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tools_teams {

namespace {
constexpr std::string_view kTool = "TeamDelete";
}  // namespace

std::string_view TeamDeleteTool::description() const {
  return "Delete the current team after all teammates have exited.\n"
         "\n"
         "This removes the team's config directory and shared task list.\n"
         "TeamDelete fails while active teammates still exist.";
}

json::Value TeamDeleteTool::input_schema() const {
  return {{"additionalProperties", false}, {"properties", json::Value::object()}, {"type", "object"}};
}

async::Task<tool::ToolCallOutcome> TeamDeleteTool::call(json::Value, const tool::ToolContext& context) const {
  const std::optional<std::string> team = tasks::current_team_name();
  // Having no team counts as success, so a repeated call does no harm and needs no manager.
  if (!team) co_return json::Value{{"message", "No active team to delete"}, {"success", true}};
  auto manager = std::dynamic_pointer_cast<tool::TeamManagerService>(context.team_manager);
  if (!manager) co_return tool::ToolError::execution_failed(std::string(kTool), "TeamDelete requires a TeamManager");
  // A refusal returns before the current team is cleared, so the session stays in the team and can
  // try again later.
  if (Status deleted = co_await manager->delete_team(*team); !deleted) {
    co_return tool::ToolError::execution_failed(std::string(kTool), deleted.error());
  }
  tasks::clear_current_team();
  co_return json::Value{{"message", "Deleted team `" + *team + "`"}, {"success", true}, {"team_name", *team}};
}

}  // namespace tavik::tools_teams
