#include "coordinator/teammate_turn.hpp"

#include "permissions/project_rules.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "engine-core/query/run_loop.hpp"
#include "tool/tool_context.hpp"

namespace tavik::coordinator {

const std::vector<std::string>& teammate_denied_tools() {
  static const std::vector<std::string> names{"Agent", "TeamCreate", "TeamDelete", "TaskStop", "AskUserQuestion",
                                              "EnterPlanMode"};
  return names;
}

std::string teammate_system_prompt(const std::string& name, const std::string& team) {
  return "You are \"" + name + "\", a teammate in the agent team \"" + team +
         "\". Your lead is the member named \"team-lead\".\n"
         "- Your plain text output is not visible to the lead or to other teammates: to tell them anything, call "
         "the SendMessage tool (to \"team-lead\" for the lead, or a teammate's name).\n"
         "- When you finish a piece of work, or need help, report to the lead with SendMessage.\n"
         "- The team shares a task list: use TaskList, TaskGet and TaskUpdate to see, take and complete tasks.\n\n" +
         std::string(kWorkerNotes);
}

permissions::SharedPermissionBroker teammate_permission_broker(permissions::SharedPermissionBroker fallback,
                                                               permissions::SharedPolicyStore rules) {
  return worker_permission_broker(std::move(fallback), [] { return true; }, std::move(rules));
}

async::Task<WorkerOutcome> run_teammate_turn(std::shared_ptr<const WorkerEngine> engine, TeammateTurn turn) {
  std::optional<tool::ToolFilter> session_filter;
  if (engine->session_filter) session_filter = engine->session_filter();
  tool::ToolFilter filter = session_filter.value_or(tool::ToolFilter{});
  for (const auto& name : teammate_denied_tools()) filter.denied.insert(name);
  // A teammate that plans proposes; it changes nothing until its plan is approved. Its calls run
  // unasked, so the shell goes too: nothing would stop a command that writes. Outside plan mode
  // there is no plan to submit.
  if (turn.mode == "plan") {
    for (const char* name : {"Edit", "Write", "NotebookEdit", "Bash", "PowerShell"}) filter.denied.insert(name);
  } else {
    filter.denied.insert("ExitPlanMode");
  }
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
  context.subagent_scope = true;
  context.pre_write_hook = engine->pre_write_hook;
  context = std::move(context).with_tool_filter(filter);
  context = std::move(context).with_teammate(tool::TeammateIdentity{turn.name, turn.team, "", {turn.agent_id}});
  if (turn.team_manager) context = std::move(context).with_team_manager(turn.team_manager);

  engine::QueryParams params;
  std::shared_ptr<api::ModelClient> client = turn.route.client ? turn.route.client : engine->client;
  params.request.model = turn.route.model.empty() ? engine->model : turn.route.model;
  params.request.reasoning_effort = turn.route.reasoning_effort;
  params.request.system = teammate_system_prompt(turn.name, turn.team);
  params.request.tools = engine::tool_projection::to_definitions(projected);
  params.request.max_tokens = engine->max_tokens;
  params.messages = std::move(turn.history);
  params.messages.push_back(api::ModelMessage{api::ModelRole::User, {api::block::Text{turn.text}}});
  params.max_iterations = 600;
  params.tool_filter = filter;
  params.base_tool_filter = filter;
  params.hooks = engine->hooks;
  params.turn_broker = broker;

  engine::QueryEventReceiver query_events =
      engine::run_loop::spawn_query(engine->tools, std::move(client), std::move(params), std::move(context), turn.interrupt);
  auto [worker_tx, worker_rx] = async::channel<WorkerEvent>();
  async::spawn(run_worker_turns(std::move(query_events), std::move(worker_tx)));
  WorkerOutcome outcome;
  outcome.status = WorkerStatus::Failed;
  outcome.error = "worker event stream closed unexpectedly";
  while (std::optional<WorkerEvent> event = co_await worker_rx.recv()) {
    if (auto* finished = std::get_if<worker_event::Finished>(&*event)) {
      outcome = std::move(finished->outcome);
      break;
    }
  }
  co_return outcome;
}

}  // namespace tavik::coordinator
