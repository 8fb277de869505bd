#include "engine/policy/builtin_registry.hpp"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "mcp/tools.hpp"
#include "memory/save_memory_tool.hpp"
#include "platform/text/text.hpp"
#include "skills/skill_tool.hpp"
#include "tasks/task_list_id.hpp"
#include "tools-agent/agent_tool.hpp"
#include "tool/ask_user_question.hpp"
#include "tool/call_road.hpp"
#include "tool/escalation_tools.hpp"
#include "tool/invoke_deferred_tool.hpp"
#include "tool/sleep_tool.hpp"
#include "tool/structured_output.hpp"
#include "tool/sub_agents_switch.hpp"
#include "tool/tool_search_tool.hpp"
#include "tool/web_search_tool.hpp"
#include "tools-core/bash_tool.hpp"
#include "tools-core/edit_tool.hpp"
#include "tools-core/powershell_tool.hpp"
#include "tools-core/read_tool.hpp"
#include "tools-core/write_tool.hpp"
#include "tools-plan/enter_plan_mode_tool.hpp"
#include "tools-plan/exit_plan_mode_tool.hpp"
#include "tools-plan/plan_ledger_tool.hpp"
#include "tools-cron/cron_tools.hpp"
#include "tools-search/glob_tool.hpp"
#include "tools-search/grep_tool.hpp"
#include "tools-tasks/task_create_tool.hpp"
#include "tools-tasks/task_read_tools.hpp"
#include "tools-tasks/task_update_tool.hpp"
#include "tools-tasks/todo_write_tool.hpp"
#include "tools-workflow/workflow_tool.hpp"
#include "tools-teams/send_message_tool.hpp"
#include "tools-teams/team_create_tool.hpp"
#include "tools-teams/team_delete_tool.hpp"
#include "workflow/launch_spec.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tool_registry {

namespace {

using ER = EnabledRule;
using DR = DestructiveRule;
using PR = PermissionRule;

// The tools this build implements, by catalogue name.
tool::SharedTool make_builtin(std::string_view name, const RegistryOptions& options) {
  if (name == "Agent") return std::make_shared<tools_agent::AgentTool>(options.agents, options.use_worktree, options.reload_agents);
  if (name == "Read") return std::make_shared<tools_core::ReadTool>();
  if (name == "Write") return std::make_shared<tools_core::WriteTool>();
  if (name == "Edit") return std::make_shared<tools_core::EditTool>();
  if (name == "Bash") return std::make_shared<tools_core::BashTool>();
  if (name == "Mcp") return std::make_shared<mcp::McpTool>();
  if (name == "SaveMemory") return std::make_shared<memory::SaveMemoryTool>();
  if (name == "Skill") return std::make_shared<skills::SkillTool>();
  if (name == "PowerShell") return std::make_shared<tools_core::PowerShellTool>();
  if (name == "AskUserQuestion") return std::make_shared<tool::AskUserQuestionTool>();
  if (name == "EnterPlanMode") return std::make_shared<tools_plan::EnterPlanModeTool>();
  if (name == "ExitPlanMode") return std::make_shared<tools_plan::ExitPlanModeTool>();
  if (name == "PlanLedger") return std::make_shared<tools_plan::PlanLedgerTool>();
  if (name == "EscalateQuestion") return std::make_shared<tool::EscalateQuestionTool>();
  if (name == "ResolveEscalation") return std::make_shared<tool::ResolveEscalationTool>();
  if (name == "Sleep") return std::make_shared<tool::SleepTool>();
  if (name == "WebSearch") return std::make_shared<tool::WebSearchTool>();
  if (name == "StructuredOutput") return std::make_shared<tool::StructuredOutputTool>();
  if (name == "ToolSearch") return std::make_shared<tool::ToolSearchTool>();
  if (name == "InvokeDeferredTool") return std::make_shared<tool::InvokeDeferredTool>();
  if (name == "Glob") return std::make_shared<tools_search::GlobTool>();
  if (name == "Grep") return std::make_shared<tools_search::GrepTool>();
  if (name == "CronCreate") return std::make_shared<tools_cron::CronCreateTool>();
  if (name == "CronList") return std::make_shared<tools_cron::CronListTool>();
  if (name == "CronDelete") return std::make_shared<tools_cron::CronDeleteTool>();
  if (name == "TaskCreate") return std::make_shared<tools_tasks::TaskCreateTool>();
  if (name == "TaskGet") return std::make_shared<tools_tasks::TaskGetTool>();
  if (name == "TaskList") return std::make_shared<tools_tasks::TaskListTool>();
  if (name == "TaskUpdate") return std::make_shared<tools_tasks::TaskUpdateTool>();
  if (name == "TodoWrite") return std::make_shared<tools_tasks::TodoWriteTool>();
  if (name == "Workflow") return std::make_shared<tools_workflow::WorkflowTool>();
  if (name == "TeamCreate") return std::make_shared<tools_teams::TeamCreateTool>();
  if (name == "TeamDelete") return std::make_shared<tools_teams::TeamDeleteTool>();
  if (name == "SendMessage") return std::make_shared<tools_teams::SendMessageTool>();
  return nullptr;
}

}  // namespace

const std::array<CatalogueEntry, kBuiltinToolCount>& builtin_catalogue() {
  static const std::array<CatalogueEntry, kBuiltinToolCount> catalogue{{
      {"Glob",
       {"GlobTool"},
       std::nullopt,
       ER::Always,
       false,
       true,
       true,
       DR::No,
       PR::No,
       "Fast file pattern matching with glob patterns; returns matching paths sorted by modification time; "
       "open-ended multi-round searches go to the Agent tool."},
      {"Read",
       {"FileReadTool"},
       std::nullopt,
       ER::Always,
       false,
       true,
       true,
       DR::No,
       PR::No,
       "Reads a file from the local file system by absolute path, with line ranges, images and PDF pages; reading "
       "a file that does not exist returns an error rather than failing."},
      {"Grep",
       {"GrepTool"},
       std::nullopt,
       ER::Always,
       false,
       true,
       true,
       DR::No,
       PR::No,
       "A search tool built on ripgrep, always to be used instead of grep or rg in a shell command; full "
       "regular-expression syntax, glob and type filters, output modes."},
      {"Write",
       {"FileWriteTool"},
       std::nullopt,
       ER::Always,
       false,
       false,
       false,
       DR::Yes,
       PR::Yes,
       "Writes a file, overwriting any existing one; an existing file must be read first; Edit is preferred for "
       "changes."},
      {"Edit",
       {"FileEditTool"},
       std::nullopt,
       ER::Always,
       false,
       false,
       false,
       DR::Yes,
       PR::Yes,
       "Exact string replacement in a file; the file must be read first; indentation after the line-number prefix "
       "must be preserved; the old string must be unique unless all occurrences are replaced."},
      {"SaveMemory",
       {"SaveMemoryTool"},
       std::nullopt,
       ER::Always,
       false,
       false,
       false,
       DR::SaveMemoryDelete,
       PR::No,
       "Saves or deletes durable user or repository memory; scope user or repo; type user, feedback, project or "
       "reference; not for transient task state."},
      {"Bash",
       {"BashTool"},
       std::nullopt,
       ER::Always,
       false,
       true,
       false,
       DR::Yes,
       PR::Yes,
       "Runs a shell command: the composed usage text, the background note and the git guidance."},
      {"PowerShell",
       {},
       std::nullopt,
       ER::Always,
       false,
       true,
       false,
       DR::Yes,
       PR::Yes,
       "Runs a PowerShell command; not for finding, searching, reading, editing or writing files when a dedicated "
       "tool exists."},
      {"Sleep",
       {},
       "wait pause delay timer rest idle",
       ER::Always,
       true,
       true,
       true,
       DR::No,
       PR::No,
       "Waits for a duration that the user can interrupt; may run beside other tools; preferred over sleeping in a "
       "shell."},
      {"SendMessage",
       {},
       std::nullopt,
       ER::Always,
       false,
       false,
       false,
       DR::No,
       PR::Yes,
       "Sends a message to another agent (a teammate by name, \"*\" for all); plain output is not visible to other "
       "agents; answers to shutdown and plan-approval requests."},
      {"EnterPlanMode",
       {},
       std::nullopt,
       ER::Always,
       false,
       true,
       true,
       DR::No,
       PR::Yes,
       "Asks the user's permission to enter plan mode for non-trivial tasks; plan mode is read-only exploration and "
       "design."},
      {"ExitPlanMode",
       {},
       std::nullopt,
       ER::Always,
       false,
       false,
       false,
       DR::No,
       PR::Yes,
       "Submits a finished plan for approval; a teammate sends a plan approval request to the team leader and waits "
       "for the answer."},
      {"PlanLedger",
       {},
       std::nullopt,
       ER::Always,
       false,
       false,
       false,
       DR::No,
       PR::No,
       "Maintains the active ultraplan requirement ledger: set the requirements once, add, list."},
      {"AskUserQuestion",
       {},
       std::nullopt,
       ER::Always,
       false,
       true,
       true,
       DR::No,
       PR::Yes,
       "Asks the user multiple-choice questions during the work."},
      {"EscalateQuestion",
       {},
       std::nullopt,
       ER::Always,
       false,
       true,
       false,
       DR::No,
       PR::No,
       "A worker escalates a blocking question to the coordinator and waits for the answer."},
      {"ResolveEscalation",
       {},
       std::nullopt,
       ER::Always,
       false,
       true,
       false,
       DR::No,
       PR::No,
       "Answers a pending worker escalation by its id."},
      {"TeamCreate",
       {"TeamCreateTool"},
       "multi-agent team parallel collaboration",
       ER::Always,
       true,
       false,
       false,
       DR::No,
       PR::No,
       "Creates a multi-agent team and switches the session into it; where the team's configuration and shared task "
       "list live; the team workflow; automatic message delivery."},
      {"TeamDelete",
       {"TeamDeleteTool"},
       std::nullopt,
       ER::Always,
       true,
       false,
       false,
       DR::No,
       PR::No,
       "Deletes the current team once all teammates have exited."},
      {"TaskCreate",
       {"TaskCreateTool"},
       std::nullopt,
       ER::TaskTools,
       false,
       true,
       false,
       DR::No,
       PR::No,
       "When and how to create tasks of the session's task list."},
      {"TaskGet",
       {"TaskGetTool"},
       std::nullopt,
       ER::TaskTools,
       false,
       true,
       true,
       DR::No,
       PR::No,
       "Fetches one task with its full details by id."},
      {"TaskList",
       {"TaskListTool"},
       std::nullopt,
       ER::TaskTools,
       false,
       true,
       true,
       DR::No,
       PR::No,
       "Lists all tasks; work in id order, lowest first."},
      {"TaskUpdate",
       {"TaskUpdateTool"},
       std::nullopt,
       ER::TaskTools,
       false,
       true,
       false,
       DR::No,
       PR::No,
       "Updating a task's status (pending, in progress, completed, deleted), subject, owner and dependencies."},
      {"TodoWrite",
       {"TodoWriteTool"},
       std::nullopt,
       ER::NotTaskTools,
       true,
       true,
       false,
       DR::No,
       PR::No,
       "Creates and manages the session's structured to-do list."},
      {"Agent",
       {"AgentTool", "Task"},
       "sub-agent delegate specialized agents parallel exploration planning review",
       ER::SubAgents,
       true,
       false,
       false,
       DR::No,
       PR::No,
       "Launches a sub-agent for complex multi-step tasks, with the list of agent types, when not to use it, usage "
       "notes and how to write the prompt."},
      {"Mcp",
       {"McpTool", "MCPTool"},
       std::nullopt,
       ER::Always,
       false,
       false,
       false,
       DR::No,
       PR::Yes,
       "Calls a tool of a configured MCP server."},
      {"Skill",
       {"SkillTool"},
       std::nullopt,
       ER::Always,
       false,
       false,
       true,
       DR::No,
       PR::No,
       "Runs a skill within the main conversation; \"/name\" references are skills."},
      {"WebSearch",
       {"WebSearchTool"},
       "internet current events recent sources citations lookup",
       ER::Always,
       true,
       true,
       true,
       DR::No,
       PR::No,
       "Searches the web through the provider's own server-side search; available only when the provider route is "
       "the ChatGPT Codex OAuth sign-in."},
      {"Workflow",
       {"RunWorkflow"},
       "orchestrate subagents deterministic javascript workflow",
       ER::WorkflowHost,
       false,
       false,
       false,
       DR::No,
       PR::WorkflowStatus,
       "Deterministic JavaScript workflow orchestration with local sub-agents."},
      {"StructuredOutput",
       {},
       std::nullopt,
       ER::Always,
       false,
       true,
       true,
       DR::No,
       PR::No,
       "Returns the final structured JSON value of a workflow sub-agent."},
      {"ToolSearch",
       {"ToolSearchTool"},
       std::nullopt,
       ER::Always,
       false,
       true,
       true,
       DR::No,
       PR::No,
       "Fetches the full schemas of deferred tools by a query."},
      {"InvokeDeferredTool",
       {},
       std::nullopt,
       ER::Always,
       false,
       false,
       false,
       DR::No,
       PR::No,
       "Invokes a deferred tool found through ToolSearch."},
      {"CronCreate",
       {"CronCreateTool"},
       "schedule recurring one-shot cron prompt timer",
       ER::Always,
       true,
       false,
       false,
       DR::No,
       PR::No,
       "Schedules a prompt on a wall-clock cron schedule; session-only unless durable; recurring durable tasks "
       "expire after 7 days."},
      {"CronList",
       {"CronListTool"},
       "list scheduled cron jobs",
       ER::Always,
       true,
       true,
       true,
       DR::No,
       PR::No,
       "Lists the active scheduled jobs with id, cron expression, readable schedule and prompt."},
      {"CronDelete",
       {"CronDeleteTool"},
       "cancel scheduled cron job",
       ER::Always,
       true,
       false,
       false,
       DR::No,
       PR::No,
       "Cancels a scheduled job by id; an unknown id is a validation error."},
  }};
  return catalogue;
}

const CatalogueEntry* catalogue_entry(std::string_view name) {
  for (const auto& entry : builtin_catalogue()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool task_tools_switch(std::optional<std::string_view> enable_tasks, std::optional<std::string_view> non_interactive) {
  return tasks::task_tools_switch(enable_tasks, non_interactive);
}

bool task_tools_enabled() {
  return task_tools_switch(env::get("TAVIK_ENABLE_TASKS"), env::get("TAVIK_NON_INTERACTIVE"));
}

void set_sub_agents_enabled(bool enabled) { tool::set_sub_agents_enabled(enabled); }
bool sub_agents_enabled() { return tool::sub_agents_enabled(); }

bool entry_is_enabled(const CatalogueEntry& entry) {
  switch (entry.enabled) {
    case ER::Always:
      return true;
    case ER::TaskTools:
      return task_tools_enabled();
    case ER::NotTaskTools:
      return !task_tools_enabled();
    case ER::SubAgents:
      return sub_agents_enabled();
    case ER::WorkflowHost:
      return tools_workflow::workflow_runs_available();
  }
  return true;
}

bool entry_is_destructive(const CatalogueEntry& entry, const json::Value& input) {
  switch (entry.destructive) {
    case DR::No:
      return false;
    case DR::Yes:
      return true;
    case DR::SaveMemoryDelete: {
      if (!input.is_object()) return false;
      auto it = input.find("action");
      return it != input.end() && it->is_string() && it->get_ref<const std::string&>() == "delete";
    }
  }
  return false;
}

bool entry_requires_permission(const CatalogueEntry& entry, const json::Value& input) {
  switch (entry.requires_permission) {
    case PR::No:
      return false;
    case PR::Yes:
      return true;
    case PR::WorkflowStatus: {
      auto spec = workflow::read_launch_spec(input);
      return !spec || !spec->is_running_status_query();
    }
  }
  return true;
}

SharedToolRegistry build_default_registry(RegistryOptions options) {
  auto registry = std::make_shared<ToolRegistry>();
  registry->broker = std::make_shared<tool::NonInteractivePermissionBroker>();
  for (const auto& entry : builtin_catalogue()) {
    if (auto tool = make_builtin(entry.name, options)) registry->tools.add(std::move(tool));
  }
  return registry;
}

tool::SharedTool find_tool_by_name(const ToolRegistry& registry, std::string_view name) {
  return registry.tools.find_tool_by_name(name);
}

}  // namespace tavik::tool_registry
