/*
 * Assembles the tool context by passing it through a series of `with_` steps, each of which
 * consumes the context and returns the extended one. What belongs to the turn is moved out of
 * `inputs`, while the executor's services are copied because they serve other turns too. Absent
 * optional services are skipped, but the MCP tool list and the instruction file map are always
 * installed, empty if need be.
 */
#include "engine/executor/turn_tool_context.hpp"

#include <utility>

#include "mcp/tools.hpp"
#include "platform/process/inherited_env.hpp"
#include "tasks/task_list_id.hpp"
#include "tools-core/powershell_tool.hpp"
#include "tools-shell/fallback_session_id.hpp"

namespace tavik::engine::executor {

std::string resolve_task_list_id(const std::string& session_id) {
  // The interface hands TAVIK_SESSION_ID to children without writing the environment. A turn
  // without a session id (a headless caller that names none) still gets a list of its own.
  return tools_shell::task_list_id(std::optional<std::string>(session_id));
}

tool::ToolFilter session_turn_tool_filter(const tool::SharedToolFilterHandle& session_filter, bool web_search,
                                          bool mcp_client) {
  // A session without a filter starts from a default one, and the denials below are added in
  // either case.
  tool::ToolFilter filter = session_filter ? tool::filter::shared_filter_snapshot(session_filter) : tool::ToolFilter{};
  // Web search and MCP depend on what the caller has, PowerShell on whether it is installed on
  // this machine.
  tool::filter::deny_unrunnable_tools(filter, {.web_search = web_search,
                                               .mcp_client = mcp_client,
                                               .powershell = tools_core::powershell_installed(),
                                               .escalation_client = false});
  return filter;
}

tool::ToolContext build_turn_tool_context(TurnToolContextInputs inputs) {
  tool::ToolContext context =
      tool::ToolContext{}.with_cwd(std::filesystem::path(inputs.cwd)).with_session_id(inputs.session_id);
  context.additional_directories = std::move(inputs.additional_directories);
  context.report_allowlist.assign(inputs.worker_report_files.begin(), inputs.worker_report_files.end());
  context.is_coordinator = inputs.coordinator_mode;
  if (inputs.interrupt) context = std::move(context).with_interrupt(std::move(*inputs.interrupt));
  if (inputs.session_mode) context = std::move(context).with_session_mode(std::move(inputs.session_mode));

  // Stands in for a null `services`, so the tests below need no null check of their own. It must
  // stay a local of this function, because `services` may refer to it until the end.
  const ToolContextServices none;
  const ToolContextServices& services = inputs.services ? *inputs.services : none;
  if (services.agent_spawner) context = std::move(context).with_agent_spawner(services.agent_spawner);
  if (inputs.mcp_client) {
    context = std::move(context).with_mcp_client(std::move(inputs.mcp_client));
    // Set only along with a client. The lambda captures nothing and looks the name up through the
    // context it is called with, so it does not depend on the local `context`, which is moved
    // several times below.
    context.dynamic_tools = [](const tool::ToolContext& c, std::string_view name) {
      return mcp::find_listed_dynamic_tool(c, name);
    };
  }
  if (inputs.web_search) context = std::move(context).with_web_search_service(std::move(inputs.web_search));
  if (services.workflow_launcher) context = std::move(context).with_workflow_launcher(services.workflow_launcher);
  if (services.skill_registry) context = std::move(context).with_skill_registry(services.skill_registry);
  if (services.team_manager) context = std::move(context).with_team_manager(services.team_manager);
  if (services.task_control) context = std::move(context).with_task_control(services.task_control);
  if (services.escalation_resolver) {
    context = std::move(context).with_escalation_resolver(services.escalation_resolver);
  }
  if (inputs.permission_broker)
    context = std::move(context).with_permission_broker(std::move(inputs.permission_broker));
  if (services.cron_store) context = std::move(context).with_cron_store(services.cron_store);
  // Assigned without a test: a null hook simply leaves the member null.
  context.pre_write_hook = services.pre_write_hook;

  // No task list is fixed for the turn: the task tools resolve it at each call, so a team made
  // by one call of the turn is the list of the next (resolve_task_list_id).
  if (inputs.tool_policy) context = std::move(context).with_tool_policy(std::move(*inputs.tool_policy));

  // Tools therefore find a list even when the caller gave none.
  if (!inputs.listed_mcp_tools) inputs.listed_mcp_tools = std::make_shared<const std::vector<tool::ListedMcpTool>>();
  context = std::move(context).with_listed_mcp_tools(std::move(inputs.listed_mcp_tools));
  if (inputs.tool_filter) context = std::move(context).with_tool_filter(std::move(*inputs.tool_filter));

  // With a null or empty catalogue neither the index nor the loaded set is attached, so a
  // `loaded_tools` passed in is left unused.
  if (inputs.deferred_catalogue && !inputs.deferred_catalogue->empty()) {
    // Attaching the index keeps a set the context holds already.
    context.loaded_tools = std::move(inputs.loaded_tools);
    context = std::move(context).with_tool_search_index(
        std::make_shared<DeferredToolIndex>(std::move(inputs.deferred_catalogue)));
  }

  // Made here, before any call gets its context, so that the turn's calls start from one map.
  if (!inputs.instruction_files) inputs.instruction_files = std::make_shared<tool::InstructionFileMap>();
  context = std::move(context).with_instruction_files(std::move(inputs.instruction_files));
  return context;
}

}  // namespace tavik::engine::executor
