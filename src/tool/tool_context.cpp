/*
 * Keeps the locked set of fetched tool names and builds contexts step by step. Each step works on
 * an expiring context, writes its member and moves the whole context out, so steps chain, and a
 * named context has to be copied or moved before the first one. Attaching the search index also
 * makes sure a loaded-tool set exists, and attaching a teammate may fill in the agent name.
 * Contexts copied after that hold the same set, so a name added through one is found through the
 * others.
 */
#include "tool/tool_context.hpp"

#include "permissions/permission.hpp"

namespace tavik::tool {

bool LoadedToolSet::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // The set's default hash takes a std::string, so the view is copied for the lookup.
  return names_.contains(std::string(name));
}

void LoadedToolSet::add(std::string_view name) {
  // Copied before the lock is taken, which keeps this allocation out of the time other tasks wait.
  std::string copy(name);
  std::lock_guard lock(mutex_);
  names_.insert(std::move(copy));
}

void LoadedToolSet::clear() {
  // Declared before the lock, so it is destroyed after the lock is released: the old names are
  // freed without holding up other callers.
  std::unordered_set<std::string> gone;
  std::lock_guard lock(mutex_);
  gone.swap(names_);
}

// Each builder step stores one member and hands the context on.
#define TAVIK_TOOL_CONTEXT_BUILDER(method, member, type) \
  ToolContext ToolContext::method(type v)&& {            \
    member = std::move(v);                               \
    return std::move(*this);                             \
  }

// A step on an optional member engages it whatever the value, so an empty string still counts as
// set. A null pointer or an empty function leaves its member reading as absent.
TAVIK_TOOL_CONTEXT_BUILDER(with_cwd, cwd, std::filesystem::path)
TAVIK_TOOL_CONTEXT_BUILDER(with_tool_call_id, tool_call_id, std::string)
TAVIK_TOOL_CONTEXT_BUILDER(with_session_id, session_id, std::string)
TAVIK_TOOL_CONTEXT_BUILDER(with_tool_filter, tool_filter, ToolFilter)
TAVIK_TOOL_CONTEXT_BUILDER(with_mcp_client, mcp_client, std::shared_ptr<McpClient>)
TAVIK_TOOL_CONTEXT_BUILDER(with_agent_spawner, agent_spawner, std::shared_ptr<SubAgentSpawner>)
TAVIK_TOOL_CONTEXT_BUILDER(with_team_manager, team_manager, std::shared_ptr<TeamManager>)
TAVIK_TOOL_CONTEXT_BUILDER(with_task_control, task_control, std::shared_ptr<TaskControl>)
TAVIK_TOOL_CONTEXT_BUILDER(with_skill_registry, skill_registry, std::shared_ptr<SkillRegistry>)
TAVIK_TOOL_CONTEXT_BUILDER(with_workflow_launcher, workflow_launcher, std::shared_ptr<WorkflowLauncher>)
TAVIK_TOOL_CONTEXT_BUILDER(with_escalation_client, escalation_client, std::shared_ptr<EscalationClient>)
TAVIK_TOOL_CONTEXT_BUILDER(with_escalation_resolver, escalation_resolver, std::shared_ptr<EscalationResolver>)
TAVIK_TOOL_CONTEXT_BUILDER(with_web_search_service, web_search_service, std::shared_ptr<WebSearchService>)
TAVIK_TOOL_CONTEXT_BUILDER(with_structured_output, structured_output, std::shared_ptr<StructuredOutputSlot>)
TAVIK_TOOL_CONTEXT_BUILDER(with_file_history, file_history, std::shared_ptr<FileHistoryTracker>)
TAVIK_TOOL_CONTEXT_BUILDER(with_tool_policy, tool_policy, ToolPolicy)
TAVIK_TOOL_CONTEXT_BUILDER(with_ultraplan_state, ultraplan_state, std::shared_ptr<UltraplanRunState>)
TAVIK_TOOL_CONTEXT_BUILDER(with_ultraplan_hook, ultraplan_hook, std::shared_ptr<UltraplanHook>)
TAVIK_TOOL_CONTEXT_BUILDER(with_progress, progress, async::Sender<ToolProgressEvent>)
TAVIK_TOOL_CONTEXT_BUILDER(with_permission_broker, permission_broker, std::shared_ptr<permissions::PermissionBroker>)
TAVIK_TOOL_CONTEXT_BUILDER(with_denial_replay, denial_replay, std::string)
TAVIK_TOOL_CONTEXT_BUILDER(with_interrupt, interrupt, async::InterruptSignal)
TAVIK_TOOL_CONTEXT_BUILDER(with_task_list_id, task_list_id, std::string)
TAVIK_TOOL_CONTEXT_BUILDER(with_session_mode, session_mode, std::function<std::string()>)
TAVIK_TOOL_CONTEXT_BUILDER(with_listed_mcp_tools, listed_mcp_tools, SharedListedMcpTools)
TAVIK_TOOL_CONTEXT_BUILDER(with_instruction_files, instruction_files, std::shared_ptr<InstructionFileMap>)
TAVIK_TOOL_CONTEXT_BUILDER(with_cron_store, cron_store, std::shared_ptr<SessionCronStore>)
TAVIK_TOOL_CONTEXT_BUILDER(with_read_state, read_state, ReadStateTable)
TAVIK_TOOL_CONTEXT_BUILDER(with_pre_write_hook, pre_write_hook, std::shared_ptr<PreWriteHook>)
TAVIK_TOOL_CONTEXT_BUILDER(with_sandbox_policy, sandbox_policy, SandboxPolicy)
TAVIK_TOOL_CONTEXT_BUILDER(with_shell_untimed, shell_untimed, bool)

#undef TAVIK_TOOL_CONTEXT_BUILDER

ToolContext ToolContext::with_tool_search_index(std::shared_ptr<ToolSearchIndex> v) && {
  tool_search_index = std::move(v);
  if (!loaded_tools) loaded_tools = std::make_shared<LoadedToolSet>();
  return std::move(*this);
}

ToolContext ToolContext::with_teammate(TeammateIdentity v) && {
  // Must run before the move below, which may leave `v.agent_name` empty. A name set earlier
  // stays, even when the new identity carries another.
  if (!teammate_agent_name) teammate_agent_name = v.agent_name;
  teammate = std::move(v);
  return std::move(*this);
}

bool ToolContext::context_has_name(std::string_view name) const { return loaded_tools && loaded_tools->contains(name); }

// Const because it changes the shared set and not the context's own pointer.
void ToolContext::context_add_name(std::string_view name) const {
  if (loaded_tools) loaded_tools->add(name);
}

void ToolContext::send_progress_event(ToolProgressEvent event) const {
  // The outcome of the send is discarded on purpose: losing a progress record must not fail the
  // call.
  if (progress) (void)progress->send(std::move(event));
}

std::string ToolContext::tool_call_id_or_default() const {
  return tool_call_id ? *tool_call_id : std::string(permissions::kDefaultToolCallId);
}

}  // namespace tavik::tool
