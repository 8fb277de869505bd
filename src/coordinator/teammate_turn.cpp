#include "coordinator/teammate_turn.hpp"

#include "config/config_dir.hpp"
#include "permissions/project_rules.hpp"
#include "engine-core/prompt/teammate_mailbox.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "engine-core/prompt/turn_attachments.hpp"
#include "engine-core/query/run_loop.hpp"
#include "tool/filter_rules.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/powershell_tool.hpp"

namespace tavik::coordinator {

// A teammate reports through its turns' ends, so it neither spawns agents, forms or deletes teams,
// sends messages nor stops tasks. Beyond what no agent's context serves, the tools that refuse a
// teammate whatever it asks (EnterPlanMode, and the cron tools, which schedule only from the main
// session) and the escalation it has no client for (EscalateQuestion: its questions have no road
// to the lead) could only fail in its turns.
const std::vector<std::string>& teammate_denied_tools() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out{"Agent",      "TeamCreate", "TeamDelete", "SendMessage",   "TaskStop",
                                 "CronCreate", "CronDelete", "CronList",   "EnterPlanMode", "EscalateQuestion"};
    const auto& unserved = agent_unserved_tools();
    out.insert(out.end(), unserved.begin(), unserved.end());
    return out;
  }();
  return names;
}

tool::ToolFilter teammate_tool_filter(const std::optional<tool::ToolFilter>& session, const std::string& mode,
                                      const tool::RunCapabilities& run) {
  // Starts from the session's own filter, not from every tool: a teammate's calls run unasked, so
  // a tool the user took away from the session (an allow or deny list) would otherwise come back
  // in each of its teammates, with nobody asked before it runs.
  tool::ToolFilter filter = session.value_or(tool::ToolFilter{});
  for (const auto& name : teammate_denied_tools()) filter.denied.insert(name);
  tool::filter::deny_unrunnable_tools(filter, run);
  // A teammate's calls run unasked (nobody is there to approve them), so plan mode's promise that
  // nothing is edited yet holds only if its turn has no tool that edits or runs commands.
  if (mode == "plan") {
    for (const char* name : {"Edit", "Write", "NotebookEdit", "Bash", "PowerShell"}) filter.denied.insert(name);
  } else {
    // ExitPlanMode sends a planning teammate's plan to the lead; it refuses one that is not
    // planning, and a turn's mode does not change while it runs.
    filter.denied.insert("ExitPlanMode");
  }
  return filter;
}

std::string teammate_system_prompt(const std::string& name, const std::string& team) {
  return "You are \"" + name + "\", a teammate in the agent team \"" + team +
         "\". Your lead is the member named \"team-lead\".\n"
         "- Each turn brings you one piece of work: your first instructions, a message from the lead, or a task "
         "of the team's task list. Every turn starts afresh: keep what a later turn needs in the files you work on "
         "or in the task list.\n"
         "- Your final reply of a turn is what the lead reads of it: end each turn with what you did or found.\n"
         "- The team shares a task list: use TaskList, TaskGet and TaskUpdate to see, take and complete tasks.\n\n" +
         std::string(kWorkerNotes);
}

permissions::SharedPermissionBroker teammate_permission_broker(permissions::SharedPermissionBroker fallback,
                                                               permissions::SharedPolicyStore rules) {
  return worker_permission_broker(std::move(fallback), [] { return true; }, std::move(rules));
}

std::vector<api::ModelMessage> TeammateMailboxControl::pending_messages(std::uint64_t /*iteration*/) {
  engine::attachments::AttachmentInput input;
  input.teammate_messages = engine::teammate_mailbox::drain_unread(config_dir_, team_, name_);
  return engine::attachments::teammate_messages(input).messages;
}

void TeammateTurnResult::take(WorkerEvent event) {
  if (finished_) return;
  if (auto* finished = std::get_if<worker_event::Finished>(&event)) {
    outcome_ = std::move(finished->outcome);
    open_.clear();
    finished_ = true;
  } else if (auto* message = std::get_if<worker_event::AssistantMessage>(&event)) {
    outcome_.final_text = std::move(message->text);
  } else if (auto* started = std::get_if<worker_event::ToolCallStarted>(&event)) {
    open_.push_back(WorkerToolCall{started->id, started->name, std::move(started->input), std::nullopt});
  } else if (auto* ended = std::get_if<worker_event::ToolCallFinished>(&event)) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->id != ended->id) continue;
      it->result = std::move(ended->output);
      outcome_.tool_calls.push_back(std::move(*it));
      open_.erase(it);
      break;
    }
  }
}

WorkerOutcome TeammateTurnResult::outcome() const {
  if (finished_) return outcome_;
  WorkerOutcome out = outcome_;
  out.status = WorkerStatus::Failed;
  out.error = std::string(kTeammateStreamClosed);
  out.stream_closed = true;
  return out;
}

async::Task<WorkerOutcome> run_teammate_turn(std::shared_ptr<const WorkerEngine> engine, TeammateTurn turn) {
  std::optional<tool::ToolFilter> session_filter;
  if (engine->session_filter) session_filter = engine->session_filter();
  // A teammate's context is given neither a web search service nor an MCP client (see below):
  // WebSearch and Mcp could only fail in its turns.
  const tool::ToolFilter filter =
      teammate_tool_filter(session_filter, turn.mode, {false, false, tools_core::powershell_installed()});
  auto projected = engine::tool_projection::filtered_tool_definitions(*engine->tools, filter);

  permissions::SharedPolicyStore rules;
  if (engine->policies) rules = co_await engine->policies->for_project(std::filesystem::path(turn.cwd.value_or(".")));
  auto broker = teammate_permission_broker(engine->fallback_broker, std::move(rules));
  tool::ToolContext context = tool::ToolContext{}.with_permission_broker(broker).with_interrupt(turn.interrupt);
  if (turn.cwd) {
    context = std::move(context).with_cwd(std::filesystem::path(*turn.cwd));
    context.allowed_roots.push_back(*turn.cwd);
  }
  context = std::move(context).with_task_list_id(turn.team);
  context.agent_id = turn.agent_id;
  context.subagent_scope = true;
  context.pre_write_hook = engine->pre_write_hook;
  context = std::move(context).with_tool_filter(filter);
  context = std::move(context).with_teammate(tool::TeammateIdentity{turn.name, turn.team, "", {turn.agent_id}, turn.mode});
  if (turn.team_manager) context = std::move(context).with_team_manager(turn.team_manager);

  engine::QueryParams params;
  std::shared_ptr<api::ModelClient> client = turn.route.client ? turn.route.client : engine->client;
  params.request.model = turn.route.model.empty() ? engine->model : turn.route.model;
  params.request.reasoning_effort = turn.route.reasoning_effort;
  params.request.system = teammate_system_prompt(turn.name, turn.team);
  params.request.tools = engine::tool_projection::to_definitions(projected);
  params.request.max_tokens = engine->max_tokens;
  // Nothing of an earlier turn goes with this one: the turn's text is all the teammate is told.
  params.messages.push_back(api::ModelMessage{api::ModelRole::User, {api::block::Text{turn.text}}});
  params.max_iterations = 600;
  // The user's /compact and /prune sweep are the lead session's; the teammate may share its client.
  params.takes_queued_context_requests = false;
  params.answer_token_reserve = kWorkerAnswerReserve;
  params.tool_filter = filter;
  params.base_tool_filter = filter;
  params.hooks = engine->hooks;
  params.turn_broker = broker;
  params.session_control = std::make_shared<TeammateMailboxControl>(config::resolve_config_dir(), turn.team, turn.name);

  engine::QueryEventReceiver query_events =
      engine::run_loop::spawn_query(engine->tools, std::move(client), std::move(params), std::move(context), turn.interrupt);
  auto [worker_tx, worker_rx] = async::channel<WorkerEvent>();
  async::spawn(run_worker_turns(std::move(query_events), std::move(worker_tx)));
  TeammateTurnResult result;
  while (!result.finished()) {
    std::optional<WorkerEvent> event = co_await worker_rx.recv();
    if (!event) break;
    result.take(std::move(*event));
  }
  co_return result.outcome();
}

}  // namespace tavik::coordinator
