#pragma once
// What a tool call receives besides its JSON input: the session's working directory and shared
// handles on the services some tools need. Every member is optional: a context carries only what
// its creator attached, and a tool whose service is absent fails with a fixed text naming it.
//
// A context is a plain value: copying it is cheap and both copies reach the same services. The
// turn executor builds one per turn with the `with_*` builder steps; the query loop, the sub-agent
// spawner and the team manager derive contexts for their own calls the same way. A builder step
// replaces the member (dropping the handle it held) and returns the context; none fails.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/interrupt.hpp"
#include "tool/read_state.hpp"
#include "tool/services.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::permissions {
class PermissionBroker;
}

namespace tavik::tool {

class Tool;

// The names of deferred tools the model has fetched, shared by every context derived from the
// one the deferred-tool index was first attached to.
class LoadedToolSet {
 public:
  bool contains(std::string_view name) const;
  void add(std::string_view name);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> names_;
};

// The instruction files loaded for a turn's working directory (path -> text). The turn and its
// tool calls share one map; tool tasks read it concurrently, so every access holds the mutex.
struct InstructionFileMap {
  std::mutex mutex;
  std::map<std::filesystem::path, std::string> files;
};

// One tool of a connected MCP server as the server listed it, with the server's name.
struct ListedMcpTool {
  std::string server;
  std::string name;
  std::string description;
  json::Value input_schema;
  std::optional<std::string> search_hint;
  bool read_only = false;
  bool destructive = false;
  bool always_load = true;  // false: offered only through the deferred-tool catalogue
};
using SharedListedMcpTools = std::shared_ptr<const std::vector<ListedMcpTool>>;

// The store of the session's own scheduled prompts (read by the cron tools).
class SessionCronStore {
 public:
  virtual ~SessionCronStore() = default;
};

class ToolContext {
 public:
  // ---- Members (read directly; set through the builder steps) ----
  std::optional<std::filesystem::path> cwd;  // absent: the process's current directory
  std::optional<std::string> tool_call_id;   // the model's id for this call
  std::vector<std::string> additional_directories;
  std::optional<std::string> session_id;
  std::optional<ToolFilter> tool_filter;
  std::shared_ptr<McpClient> mcp_client;
  std::shared_ptr<SubAgentSpawner> agent_spawner;
  std::shared_ptr<TeamManager> team_manager;
  std::shared_ptr<TaskControl> task_control;
  std::shared_ptr<SkillRegistry> skill_registry;
  std::shared_ptr<WorkflowLauncher> workflow_launcher;
  std::shared_ptr<ToolSearchIndex> tool_search_index;
  std::shared_ptr<LoadedToolSet> loaded_tools;  // created with the index
  std::shared_ptr<EscalationClient> escalation_client;
  std::shared_ptr<EscalationResolver> escalation_resolver;
  std::shared_ptr<WebSearchService> web_search_service;
  std::shared_ptr<StructuredOutputSlot> structured_output;
  std::shared_ptr<FileHistoryTracker> file_history;
  std::optional<ToolPolicy> tool_policy;
  std::shared_ptr<UltraplanRunState> ultraplan_state;
  std::shared_ptr<UltraplanHook> ultraplan_hook;
  std::optional<async::Sender<ToolProgressEvent>> progress;
  // When present it decides and completes calls instead of the turn's broker.
  std::shared_ptr<permissions::PermissionBroker> permission_broker;
  // A call the user chose to replay after a denial: the permission step is skipped.
  std::optional<std::string> denial_replay;
  // The turn's interrupt: a running shell command is killed (with its process group) when it is
  // raised. Abandoning the call's task has the same effect.
  std::optional<async::InterruptSignal> interrupt;
  // The task list the task tools read and write.
  std::optional<std::string> task_list_id;
  SharedListedMcpTools listed_mcp_tools;
  // Finds a tool the registry does not hold (the turn's `mcp__<server>__<tool>` tools); null: none.
  std::function<std::shared_ptr<const Tool>(const ToolContext&, std::string_view)> dynamic_tools;
  std::shared_ptr<InstructionFileMap> instruction_files;
  std::shared_ptr<SessionCronStore> cron_store;

  // File tools.
  std::optional<ReadStateTable> read_state;
  std::shared_ptr<PreWriteHook> pre_write_hook;
  std::vector<std::filesystem::path> allowed_roots;  // a sub-agent's readable directories
  bool subagent_scope = false;                       // set only in a sub-agent's context
  // A sub-agent's own id (its task's): what it creates or takes on a task list carries it, so
  // the spawner can hand back what the agent left unfinished.
  std::optional<std::string> agent_id;
  bool is_coordinator = false;
  std::vector<std::filesystem::path> report_allowlist;

  // Shell tools.
  std::optional<SandboxPolicy> sandbox_policy;
  // Set for a command the user started as a background task: the shell tools give it none of the
  // default time-out a call the model waits for gets, so it runs until it ends or the interrupt
  // stops it (a build or a server killed after a minute would be no background task at all). A
  // `timeout` its input names still holds.
  bool shell_untimed = false;

  // Teams.
  std::optional<TeammateIdentity> teammate;
  std::optional<std::string> teammate_agent_name;
  // The session's permission mode as it is at the moment of asking (it may change during a
  // turn); null: not known. A teammate the session spawns never runs above it.
  std::function<std::string()> session_mode;

  // ---- Builder steps ----
  ToolContext with_cwd(std::filesystem::path v) &&;
  ToolContext with_tool_call_id(std::string v) &&;
  ToolContext with_session_id(std::string v) &&;
  ToolContext with_tool_filter(ToolFilter v) &&;
  ToolContext with_mcp_client(std::shared_ptr<McpClient> v) &&;
  ToolContext with_agent_spawner(std::shared_ptr<SubAgentSpawner> v) &&;
  ToolContext with_team_manager(std::shared_ptr<TeamManager> v) &&;
  ToolContext with_task_control(std::shared_ptr<TaskControl> v) &&;
  ToolContext with_skill_registry(std::shared_ptr<SkillRegistry> v) &&;
  ToolContext with_workflow_launcher(std::shared_ptr<WorkflowLauncher> v) &&;
  // Also creates the loaded-tool set the first time; a later attach keeps the existing set.
  ToolContext with_tool_search_index(std::shared_ptr<ToolSearchIndex> v) &&;
  ToolContext with_escalation_client(std::shared_ptr<EscalationClient> v) &&;
  ToolContext with_escalation_resolver(std::shared_ptr<EscalationResolver> v) &&;
  ToolContext with_web_search_service(std::shared_ptr<WebSearchService> v) &&;
  ToolContext with_structured_output(std::shared_ptr<StructuredOutputSlot> v) &&;
  ToolContext with_file_history(std::shared_ptr<FileHistoryTracker> v) &&;
  ToolContext with_tool_policy(ToolPolicy v) &&;
  ToolContext with_ultraplan_state(std::shared_ptr<UltraplanRunState> v) &&;
  ToolContext with_ultraplan_hook(std::shared_ptr<UltraplanHook> v) &&;
  ToolContext with_progress(async::Sender<ToolProgressEvent> v) &&;
  ToolContext with_permission_broker(std::shared_ptr<permissions::PermissionBroker> v) &&;
  ToolContext with_denial_replay(std::string v) &&;
  ToolContext with_interrupt(async::InterruptSignal v) &&;
  ToolContext with_task_list_id(std::string v) &&;
  ToolContext with_session_mode(std::function<std::string()> v) &&;
  ToolContext with_listed_mcp_tools(SharedListedMcpTools v) &&;
  ToolContext with_instruction_files(std::shared_ptr<InstructionFileMap> v) &&;
  ToolContext with_cron_store(std::shared_ptr<SessionCronStore> v) &&;
  ToolContext with_read_state(ReadStateTable v) &&;
  ToolContext with_pre_write_hook(std::shared_ptr<PreWriteHook> v) &&;
  ToolContext with_sandbox_policy(SandboxPolicy v) &&;
  ToolContext with_shell_untimed(bool v) &&;
  // Replaces the identity; copies its agent name into `teammate_agent_name` only when that is
  // still empty.
  ToolContext with_teammate(TeammateIdentity v) &&;

  // ---- Lookups ----
  // True when the loaded-tool set exists and holds `name` exactly.
  bool context_has_name(std::string_view name) const;
  // Adds `name` to the loaded-tool set; nothing without a set.
  void context_add_name(std::string_view name) const;
  // Sends on the progress channel when one is attached and its receiver lives; otherwise the
  // record is dropped silently. Never blocks.
  void send_progress_event(ToolProgressEvent event) const;
  // The id of the model's tool call, "tool-call" when the context has none.
  std::string tool_call_id_or_default() const;
};

}  // namespace tavik::tool
