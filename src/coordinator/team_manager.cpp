#include "coordinator/team_manager.hpp"

#include <filesystem>

#include "coordinator/teammate_intake.hpp"
#include "coordinator/teammate_loop.hpp"
#include "coordinator/teammate_tasks.hpp"
#include "platform/json/json.hpp"
#include "platform/process/inherited_env.hpp"
#include "platform/text/text.hpp"
#include "tasks/task_store.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"

namespace tavik::coordinator {

namespace {

std::string now_text() { return std::to_string(tasks::epoch_ms()); }

json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// The first `n` characters (Unicode scalar values) of `text`.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return text.substr(0, i);
    ++chars;
  }
  return text;
}

}  // namespace

std::string lead_mode_now(const tool::TeammateSpawnRequest& request) {
  return request.lead_mode ? request.lead_mode() : std::string("default");
}

std::string idle_summary(const std::string& name, const std::string& reason, const std::optional<std::string>& summary,
                         const std::optional<std::string>& failure) {
  if (reason == "failed") return name + " failed: " + failure.value_or("unknown error");
  if (!summary) return name + " idle";
  return name + " idle \u00b7 " + first_chars(*summary, 60);
}

void send_idle_notification(const std::string& team, const std::string& name, const std::string& reason,
                            const std::optional<std::string>& summary, const std::optional<std::string>& failure) {
  json::Value doc = json::Value::object();
  doc["failureReason"] = text_or_null(failure);
  doc["from"] = name;
  doc["idleReason"] = reason;
  doc["summary"] = text_or_null(summary);
  doc["timestamp"] = now_text();
  doc["type"] = "idle_notification";
  (void)tasks::append_to_inbox(team, tasks::kTeamLead,
                               tasks::new_mailbox_message(name, json::dump(doc), idle_summary(name, reason, summary, failure)));
}

CoordinatorTeamManager::CoordinatorTeamManager(std::shared_ptr<const WorkerEngine> engine, SharedTaskRegistry registry)
    : engine_(std::move(engine)), registry_(std::move(registry)) {}

async::Task<Result<tool::SpawnedTeammate>> CoordinatorTeamManager::spawn_teammate(tool::TeammateSpawnRequest request) {
  if (!engine_) co_return Error(std::string(kEngineDropped));
  // The mode is the model's text and an access right: only the known modes, never above the
  // lead's own (a teammate asked into "bypassPermissions" under a lead in "default" would run every
  // tool without the question the lead is still asked). The lead's broker still decides every
  // question the teammate meets.
  request.mode = teammates::teammate_mode(request.mode.value_or("default"), lead_mode_now(request));
  // The team name is the model's too, and may be spelled otherwise than the team's key ("Red" for
  // red, "r@d" for r-d) while naming the same team file. The teammate's record, agent id and answer
  // carry the key, the one spelling the team's deletion guard, its messages and the teams view
  // compare with: under another spelling the guard would not see the running teammate and would
  // delete its team under it.
  request.team_name = tasks::normalize_team_name(request.team_name);
  const std::string agent_id = tasks::format_agent_id(request.name, request.team_name);
  const std::string task_id = base36_id(TaskKind::InProcessTeammate);
  const std::string mode = *request.mode;
  // A provider, profile or model the session cannot serve is the spawn's answer, before the
  // teammate joins: it never runs on another provider than the one it was asked to. Left to the
  // teammate's first cycle, the spawn would answer success, the teammate would join the team file
  // and the registry, and the lead would learn of the failure only later, from an idle notice.
  if (auto route = co_await route_model(engine_, teammate_route_request(request, std::nullopt, std::nullopt)); !route) {
    co_return Error(std::string(kTeammateRoutingFailed) + route.error().message());
  }

  tasks::TeamMember member;
  member.agent_id = agent_id;
  member.name = request.name;
  member.agent_type = request.agent_type;
  member.model = request.model;
  member.model_profile = request.model_profile;
  member.prompt = request.prompt;
  member.plan_mode_required = mode == "plan";
  member.joined_at = tasks::epoch_ms();
  member.tmux_pane_id = task_id;
  member.cwd = tasks::working_dir_text();
  member.backend_type = "in-process";
  member.is_active = true;
  member.mode = mode;
  Result<tasks::TeamMember> added = co_await async::blocking(
      [team = request.team_name, member]() mutable { return tasks::upsert_member(team, std::move(member)); });
  if (!added) co_return Error(added.error().message());

  async::InterruptSignal interrupt;
  TeammateTaskDetail detail;
  detail.agent_id = agent_id;
  detail.agent_name = request.name;
  detail.team_name = request.team_name;
  detail.prompt = request.prompt;
  detail.permission_mode = mode;
  detail.model = request.model;
  detail.model_profile = request.model_profile;
  detail.color = added->color;  // the agent footer draws the teammate in it
  teammates::register_teammate_task(*registry_, task_id, std::move(detail), interrupt);

  tool::SpawnedTeammate spawned{request.team_name, agent_id, task_id};
  async::spawn(teammate_task(TeammateRun{engine_, registry_, shared_from_this(), task_id, agent_id, interrupt,
                                        std::move(request)}));
  co_return spawned;
}

async::Task<Status> CoordinatorTeamManager::message_teammate(std::string team_name, std::string name,
                                                             std::string message) {
  if (auto id = teammates::find_active_teammate_task(*registry_, team_name, name)) {
    if (teammates::queue_message_to_teammate(*registry_, *id, std::move(message))) co_return ok_status();
    co_return Error("failed to queue message for teammate `" + name + "` in team `" + team_name + "`");
  }
  if (registry_->get_task_snapshot(name)) co_return co_await message_task(name, std::move(message));
  for (const TaskSnapshot& task : registry_->list_task_snapshots()) {
    const auto* detail = std::get_if<TeammateTaskDetail>(&task.detail);
    if (!detail || detail->team_name != tasks::normalize_team_name(team_name) ||
        !text::ascii_iequals(detail->agent_name, name))
      continue;
    if (!is_terminal(task.status)) continue;
    co_return Error("Agent \"" + name + "\" is in terminal state \"" + std::string(task_status_text(task.status)) +
                    "\" and cannot receive new messages. Read its output file with the Read tool to see what it "
                    "produced, then spawn a fresh worker via the Agent tool with synthesized follow-up instructions.");
  }
  co_return Error("Agent \"" + name + "\" has no active task in team \"" + team_name +
                  "\". If it completed earlier, read its output file with the Read tool, then spawn a fresh worker "
                  "via the Agent tool with new instructions.");
}

async::Task<Status> CoordinatorTeamManager::message_task(std::string task_id, std::string message) {
  if (auto refusal = send_message_to_task(*registry_, task_id, std::move(message))) co_return Error(*refusal);
  co_return ok_status();
}

async::Task<Result<std::string>> CoordinatorTeamManager::request_shutdown(std::string team_name, std::string name,
                                                                          std::optional<std::string>) {
  auto id = teammates::find_active_teammate_task(*registry_, team_name, name);
  if (!id) co_return Error("teammate `" + name + "` not found in team `" + team_name + "`");
  if (!teammates::request_teammate_shutdown(*registry_, *id)) {
    co_return Error("shutdown already requested or teammate `" + name + "` is no longer running");
  }
  co_return "shutdown-" + name + "-" + now_text();
}

async::Task<Result<std::string>> CoordinatorTeamManager::request_plan_approval(std::string team_name,
                                                                               std::string name, std::string plan) {
  auto id = teammates::find_active_teammate_task(*registry_, team_name, name);
  if (!id) co_return Error("teammate `" + name + "` not found in team `" + team_name + "`");
  const std::string request_id = "plan-approval-" + name + "-" + now_text();
  json::Value doc = json::Value::object();
  doc["from"] = name;
  doc["planContent"] = plan;
  doc["planFilePath"] = "<inline-plan>";
  doc["requestId"] = request_id;
  doc["timestamp"] = now_text();
  doc["type"] = "plan_approval_request";
  Status appended = co_await async::blocking([team_name, m = tasks::new_mailbox_message(name, json::dump(doc),
                                                                                         "plan approval request")] {
    return tasks::append_to_inbox(team_name, tasks::kTeamLead, m);
  });
  if (!appended) co_return Error(appended.error().message());
  teammates::await_plan_approval(*registry_, *id, request_id, std::move(plan));
  co_return request_id;
}

async::Task<Status> CoordinatorTeamManager::delete_team(std::string team_name) {
  std::string active;
  for (const TaskSnapshot& task : registry_->list_task_snapshots()) {
    const auto* detail = std::get_if<TeammateTaskDetail>(&task.detail);
    // Teammates carry the team's key: the guard must see them whatever spelling names the team.
    if (!detail || task.kind != TaskKind::InProcessTeammate || detail->team_name != tasks::normalize_team_name(team_name))
      continue;
    if (is_terminal(task.status)) continue;
    active += (active.empty() ? "" : ", ") + detail->agent_name;
  }
  if (!active.empty()) {
    co_return Error("cannot delete team `" + team_name + "` while teammates are still active: " + active);
  }
  co_await async::blocking([team_name] {
    std::error_code ec;
    std::filesystem::remove_all(tasks::team_dir(team_name), ec);
    std::filesystem::remove_all(tasks::task_list_dir(tasks::normalize_team_name(team_name)), ec);
  });
  if (tasks::current_team_name() == team_name) tasks::clear_current_team();
  co_return ok_status();
}

}  // namespace tavik::coordinator
