#pragma once
// The tool context of a turn: what every tool call of the turn receives besides its input. Built
// once, after the query configuration and before any tool runs; a member absent here stays
// absent for every call of the turn, and the tool that needs it reports its own error.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine-core/prompt/tool_projection.hpp"
#include "tool/permission_broker.hpp"
#include "platform/async/interrupt.hpp"
#include "tool/filter_rules.hpp"
#include "tool/tool_context.hpp"

namespace tavik::engine::executor {

// Services an executor may hold for the tools of its turns; each is optional.
struct ToolContextServices {
  std::shared_ptr<tool::SubAgentSpawner> agent_spawner;
  std::shared_ptr<tool::WorkflowLauncher> workflow_launcher;
  std::shared_ptr<tool::SkillRegistry> skill_registry;
  std::shared_ptr<tool::TeamManager> team_manager;
  std::shared_ptr<tool::TaskControl> task_control;
  std::shared_ptr<tool::EscalationResolver> escalation_resolver;
  std::shared_ptr<tool::SessionCronStore> cron_store;
  // Called by Write and Edit before they change a file: the terminal interface's and the
  // background worker's wiring back files up in the session's file history here.
  std::shared_ptr<tool::PreWriteHook> pre_write_hook;
};

// The deferred tools ToolSearch looks through: the turn's catalogue.
using DeferredToolIndex = tool::DeferredToolIndex;

struct TurnToolContextInputs {
  std::string cwd;
  std::string session_id;
  std::vector<std::string> additional_directories;
  std::vector<std::string> worker_report_files;
  bool coordinator_mode = false;
  const ToolContextServices* services = nullptr;  // null: none
  std::shared_ptr<tool::McpClient> mcp_client;    // the turn's, when it has one
  std::shared_ptr<tool::WebSearchService> web_search;
  permissions::SharedPermissionBroker permission_broker;
  std::optional<tool::ToolPolicy> tool_policy;
  tool::SharedListedMcpTools listed_mcp_tools;  // null: an empty list is installed
  std::optional<tool::ToolFilter> tool_filter;  // the query configuration's
  tool_projection::SharedCatalogue deferred_catalogue;
  // The deferred tools the session has fetched so far, shared with its other turns; null: the
  // turn starts a set of its own.
  std::shared_ptr<tool::LoadedToolSet> loaded_tools;
  std::optional<async::InterruptSignal> interrupt;
  // The map the turn shares with its query; null: a new empty one.
  std::shared_ptr<tool::InstructionFileMap> instruction_files;
  // The session's permission mode as it is when read; null: not known.
  std::function<std::string()> session_mode;
};

// The task list of the session's task tools: the one the environment names
// (tasks/task_list_id.hpp), else the session's own.
std::string resolve_task_list_id(const std::string& session_id);

tool::ToolContext build_turn_tool_context(TurnToolContextInputs inputs);

// The tools a session's own turn is offered, before a run's policy or an agent type narrows
// them: the session's filter (none: every tool), with the tools the turn could only fail with
// held back. A session's turn is the top of its conversation, so it has nobody to escalate to.
// `web_search`: the provider runs WebSearch itself; `mcp_client`: the turn has an MCP client.
// The turn reads it at its start; what reports the offer (the tool count of the start-up log,
// the interface's prompt-size estimate) reads the same, so neither counts a tool held back.
tool::ToolFilter session_turn_tool_filter(const tool::SharedToolFilterHandle& session_filter, bool web_search,
                                          bool mcp_client);

}  // namespace tavik::engine::executor
