#include "coordinator/teammate_loop.hpp"

#include <chrono>

#include "coordinator/team_manager.hpp"
#include "coordinator/teammate_intake.hpp"
#include "coordinator/teammate_tasks.hpp"
#include "coordinator/teammate_turn.hpp"
#include "coordinator/worker_task_release.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"
#include "platform/fs/change_check.hpp"
#include "tasks/task_store.hpp"

namespace tavik::coordinator {

namespace {

constexpr auto kIdlePoll = std::chrono::milliseconds(500);

bool live(const TaskSnapshot& task) {
  return task.status == TaskStatus::Pending || task.status == TaskStatus::Running;
}

const TeammateTaskDetail* teammate_of(const TaskSnapshot& task) { return std::get_if<TeammateTaskDetail>(&task.detail); }

// Hands back what the teammate held and leaves the team; tells the lead.
async::Task<void> leave_team(const TeammateRun& run) {
  const std::string team = run.request.team_name;
  const std::string name = run.request.name;
  const std::string agent_id = run.agent_id;
  co_await async::blocking([team, name, agent_id] {
    const std::string list = tasks::normalize_team_name(team);
    // A task the teammate claimed carries its name as owner and nothing of its agent id (a claim
    // sets owner and status only), so the release by agent id never finds it: without the release
    // by name it would stay in progress for good, owned by a name no one runs, and no teammate
    // would take it again.
    (void)tasks::release_owned_tasks(list, name);
    cleanup_task_list_of_teammate(list, agent_id);
    (void)tasks::remove_member(team, agent_id);
    json::OrderedValue doc;
    doc["message"] = name + " has shut down.";
    doc["type"] = "teammate_terminated";
    (void)tasks::append_to_inbox(team, tasks::kTeamLead,
                                 tasks::new_mailbox_message(name, json::dump(doc), name + " terminated"));
  });
}

async::Task<void> notify_idle(std::string team, std::string name, std::string reason, std::optional<std::string> summary,
                              std::optional<std::string> failure) {
  co_await async::blocking([team, name, reason, summary, failure] {
    send_idle_notification(team, name, reason, summary, failure);
  });
}

}  // namespace

routing::ModelRouteRequest teammate_route_request(const tool::TeammateSpawnRequest& spawn,
                                                  const std::optional<std::string>& task_model,
                                                  const std::optional<std::string>& task_profile,
                                                  std::string_view default_model) {
  routing::ModelRouteRequest wanted;
  wanted.provider = spawn.provider;
  // A model the task names that is the session's own asks for nothing: the route picks it anyway.
  if (spawn.model) {
    wanted.model = spawn.model;
  } else if (task_model && *task_model != default_model) {
    wanted.model = task_model;
  }
  wanted.model_profile = task_profile ? task_profile : spawn.model_profile;
  wanted.agent_type = spawn.agent_type;
  if (spawn.reasoning_effort) wanted.reasoning_effort = routing::parse_reasoning_effort(*spawn.reasoning_effort);
  return wanted;
}

std::string teammate_turn_text(std::string_view mode, std::string_view prompt) {
  return mode == "plan" ? std::string(kPlanModeSentence) + std::string(prompt) : std::string(prompt);
}

std::optional<std::string> teammate_turn_summary(const WorkerOutcome& outcome, const std::optional<std::string>& before) {
  if (outcome.error) return "error: " + *outcome.error;
  if (!text::trim(outcome.final_text).empty()) return outcome.final_text;
  return before;
}

std::string_view teammate_idle_reason(WorkerStatus status) {
  switch (status) {
    case WorkerStatus::Completed: return "available";
    case WorkerStatus::Cancelled: return "interrupted";
    case WorkerStatus::Running:
    case WorkerStatus::Failed: return "failed";
  }
  return "failed";
}

async::Task<void> run_teammate(TeammateRun run) {
  const std::string team = run.request.team_name;
  const std::string name = run.request.name;
  const std::string list = tasks::normalize_team_name(team);
  std::optional<std::string> initial = run.request.prompt;
  std::optional<std::string> cwd = tasks::working_dir_text();
  // An idle teammate reads its inbox and its team's task list again only once they may have
  // changed since it last found nothing in them.
  const auto inbox = tasks::inbox_path(team, name);
  const std::filesystem::path list_dir = tasks::task_list_dir(list);
  fs::ChangeCheck inbox_check;
  fs::ChangeCheck list_check;

  while (!run.interrupt.is_raised()) {
    std::optional<TaskSnapshot> snapshot = run.registry->get_task_snapshot(run.task_id);
    if (!snapshot || !live(*snapshot)) break;
    const TeammateTaskDetail* detail = teammate_of(*snapshot);
    // The lead may have lowered its own mode since: the teammate never runs above it.
    const std::string lead_mode = lead_mode_now(run.request);
    std::string mode = teammates::teammate_mode(detail ? detail->permission_mode : "default", lead_mode);
    const bool awaiting = detail && detail->awaiting_plan_approval;
    const bool shutdown = detail && detail->shutdown_requested;

    // Routed every cycle, before any work is taken, as the task's model or profile may have
    // changed since: a provider that cannot serve the teammate ends it with nothing taken from its
    // queue, inbox or task list, and the lead is told why.
    auto route = co_await route_model(
        run.engine, teammate_route_request(run.request, detail ? detail->model : std::nullopt,
                                           detail ? detail->model_profile : std::nullopt, run.engine->model));
    if (!route) {
      const std::string error = route.error().message();
      teammates::set_teammate_idle(*run.registry, run.task_id, std::string(kTeammateRoutingFailed) + error, 0, 0);
      co_await notify_idle(team, name, "failed", std::nullopt, error);
      break;
    }

    if (shutdown && !initial) {
      teammates::finish_teammate_task(*run.registry, run.task_id, TaskStatus::Completed, snapshot->summary, std::nullopt);
      co_await notify_idle(team, name, "available", snapshot->summary, std::nullopt);
      break;
    }

    std::optional<std::string> prompt;
    if (initial) {
      prompt = std::move(initial);
      initial.reset();
    } else if (auto queued = teammates::pop_teammate_message(*run.registry, run.task_id)) {
      prompt = std::move(queued);
    } else {
      std::optional<teammates::Intake> intake;
      if (!inbox || inbox_check.look(*inbox)) {
        intake = co_await async::blocking(
            [registry = run.registry, id = run.task_id, team, name, snap = *snapshot, lead_mode] {
              return teammates::mailbox_intake(*registry, id, team, name, snap, lead_mode);
            });
      }
      if (intake) {
        prompt = std::move(intake->prompt);
        if (intake->mode) mode = *intake->mode;
      } else if (!awaiting && list_check.look(list_dir)) {
        prompt = co_await async::blocking([list, name] { return teammates::claim_task_prompt(list, name); });
      }
    }
    if (!prompt) {
      co_await async::sleep(kIdlePoll);
      continue;
    }

    teammates::resume_teammate_task(*run.registry, run.task_id);
    TeammateTurn turn{run.agent_id, name, team, mode, std::move(*route), cwd, teammate_turn_text(mode, *prompt),
                      run.interrupt, run.team_manager};
    WorkerOutcome outcome = co_await run_teammate_turn(run.engine, std::move(turn));
    if (run.interrupt.is_raised()) break;

    if (outcome.status != WorkerStatus::Running) {
      const std::optional<std::string> summary = teammate_turn_summary(outcome, snapshot->summary);
      teammates::set_teammate_idle(*run.registry, run.task_id, summary, outcome.tool_calls.size(),
                                   total_tokens(outcome.usage));
      co_await notify_idle(team, name, std::string(teammate_idle_reason(outcome.status)), summary, outcome.error);
    }

    auto after = run.registry->get_task_snapshot(run.task_id);
    const TeammateTaskDetail* now = after ? teammate_of(*after) : nullptr;
    if (now && now->shutdown_requested) {
      teammates::finish_teammate_task(*run.registry, run.task_id, TaskStatus::Completed, after->summary, std::nullopt);
      co_await notify_idle(team, name, "available", after->summary, std::nullopt);
      break;
    }
  }
  co_await leave_team(run);
}

async::Task<void> teammate_task(TeammateRun run) { co_await run_teammate(std::move(run)); }

}  // namespace tavik::coordinator
