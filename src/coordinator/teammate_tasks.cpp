/*
 * Keeps a teammate's record in the task registry in step with its run loop, making each edit
 * inside one `registry.update` callback so that a check and the change it guards see the same
 * state. A record is registered first, then swings between `resume_teammate_task` before a turn
 * and `set_teammate_idle` after it, until `finish_teammate_task` gives it a final status. Between
 * turns the status stays Running and `detail.idle` alone tells waiting from working. Messages, the
 * shutdown mark and the plan wait are left on the record for the loop to read on its next pass.
 */
#include "coordinator/teammate_tasks.hpp"

#include "platform/text/text.hpp"
#include "tasks/team_file.hpp"

namespace tavik::coordinator::teammates {

namespace {

bool live(const TaskSnapshot& task) {
  return task.status == TaskStatus::Pending || task.status == TaskStatus::Running;
}

// Runs `change` on the teammate detail of a live teammate task; false when there is none.
// A teammate that has ended stays as it ended: one the user killed while its turn ran must not be
// shown "completed" (or running again) when that turn winds up and reports, since nothing revives
// a killed teammate; spawning the name again makes a new task.
template <class F>
bool change_live_teammate(TaskRegistry& registry, std::string_view id, F&& change) {
  // Stays false unless the callback gets past the checks and `change` itself accepts, so a refusal
  // by `change` looks the same to the caller as a missing teammate.
  bool changed = false;
  registry.update(id, [&](TaskSnapshot& task) {
    auto* detail = std::get_if<TeammateTaskDetail>(&task.detail);
    if (!detail || !live(task)) return;
    changed = change(task, *detail);
  });
  return changed;
}

}  // namespace

std::string register_teammate_task(TaskRegistry& registry, const std::string& task_id, TeammateTaskDetail detail,
                                   async::InterruptSignal interrupt) {
  TaskSnapshot task;
  task.id = task_id;
  task.kind = TaskKind::InProcessTeammate;
  task.status = TaskStatus::Running;
  task.description = "@" + detail.agent_name;
  task.metadata = json::Value{{"agent_id", detail.agent_id}};
  // Moved only after the description and metadata have read the name and agent id from it; moved
  // earlier, both could come out empty.
  task.detail = std::move(detail);
  task.started_at_ms = now_ms();
  task.background = true;
  registry.register_task(task_id, std::move(task), std::move(interrupt));
  return task_id;
}

std::optional<std::string> find_active_teammate_task(const TaskRegistry& registry, std::string_view team,
                                                     std::string_view name) {
  // A teammate's record carries its team's key; the team may be named here in another spelling.
  const std::string key = tasks::normalize_team_name(team);
  // These are snapshots: the teammate found may end before its id is used, so a caller must still
  // heed a false from `queue_message_to_teammate`.
  for (const TaskSnapshot& task : registry.list_task_snapshots()) {
    const auto* detail = std::get_if<TeammateTaskDetail>(&task.detail);
    if (!detail || task.kind != TaskKind::InProcessTeammate || !live(task)) continue;
    if (detail->team_name == key && text::ascii_iequals(detail->agent_name, name)) return task.id;
  }
  return std::nullopt;
}

bool queue_message_to_teammate(TaskRegistry& registry, std::string_view id, std::string text) {
  return change_live_teammate(registry, id, [&](TaskSnapshot&, TeammateTaskDetail& detail) {
    // Added at the back and popped from the front: with "a" then "b" queued, the next pop gives
    // "a" and leaves "b".
    detail.pending_messages.push_back(std::move(text));
    return true;
  });
}

std::optional<std::string> pop_teammate_message(TaskRegistry& registry, std::string_view id) {
  std::optional<std::string> message;
  registry.update(id, [&](TaskSnapshot& task) {
    auto* detail = std::get_if<TeammateTaskDetail>(&task.detail);
    if (!detail || detail->pending_messages.empty()) return;
    message = std::move(detail->pending_messages.front());
    detail->pending_messages.erase(detail->pending_messages.begin());
  });
  return message;
}

bool request_teammate_shutdown(TaskRegistry& registry, std::string_view id) {
  return change_live_teammate(registry, id, [](TaskSnapshot& task, TeammateTaskDetail& detail) {
    // Narrower than the live check, as a Pending task is refused too. A repeated request answers
    // false. The mark interrupts nothing: the loop acts on it between turns.
    if (task.status != TaskStatus::Running || detail.shutdown_requested) return false;
    detail.shutdown_requested = true;
    return true;
  });
}

bool set_teammate_awaiting_plan_approval(TaskRegistry& registry, std::string_view id, bool value) {
  bool changed = false;
  registry.update(id, [&](TaskSnapshot& task) {
    auto* detail = std::get_if<TeammateTaskDetail>(&task.detail);
    if (!detail || detail->awaiting_plan_approval == value) return;
    detail->awaiting_plan_approval = value;
    if (!value) detail->pending_plan.clear();
    // Erases this one key only, since the same object holds the `agent_id` set at registration.
    if (!value && task.metadata && task.metadata->is_object()) task.metadata->erase(std::string(kPlanRequestKey));
    changed = true;
  });
  return changed;
}

// A second call replaces the plan and the request id, so only the latest request can be matched by
// an answer.
bool await_plan_approval(TaskRegistry& registry, std::string_view id, std::string request_id, std::string plan) {
  return change_live_teammate(registry, id, [&](TaskSnapshot& task, TeammateTaskDetail& detail) {
    detail.awaiting_plan_approval = true;
    detail.pending_plan = std::move(plan);
    // An existing object is kept for its other keys; anything else is replaced, as the id is
    // stored by key.
    if (!task.metadata || !task.metadata->is_object()) task.metadata = json::Value::object();
    (*task.metadata)[std::string(kPlanRequestKey)] = std::move(request_id);
    return true;
  });
}

std::optional<std::string> outstanding_plan_request(const TaskSnapshot& task) {
  if (!task.metadata || !task.metadata->is_object()) return std::nullopt;
  auto it = task.metadata->find(kPlanRequestKey);
  if (it == task.metadata->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Stored as given, without checking the name; the loop passes it through `teammate_mode` at its
// next cycle, so a turn under way keeps its mode.
void set_teammate_permission_mode(TaskRegistry& registry, std::string_view id, std::string mode) {
  registry.update(id, [&](TaskSnapshot& task) {
    if (auto* detail = std::get_if<TeammateTaskDetail>(&task.detail)) detail->permission_mode = std::move(mode);
  });
}

bool resume_teammate_task(TaskRegistry& registry, std::string_view id) {
  return change_live_teammate(registry, id, [](TaskSnapshot& task, TeammateTaskDetail& detail) {
    task.status = TaskStatus::Running;
    task.ended_at_ms.reset();
    detail.idle = false;
    return true;
  });
}

void set_teammate_idle(TaskRegistry& registry, std::string_view id, std::optional<std::string> summary,
                       std::uint64_t tool_calls, std::uint64_t total_tokens) {
  change_live_teammate(registry, id, [&](TaskSnapshot& task, TeammateTaskDetail& detail) {
    // Still Running, so the idle teammate can be resumed and can accept a shutdown request.
    task.status = TaskStatus::Running;
    detail.idle = true;
    // Counts are of the last turn, not totals: a turn of 3 calls followed by one of 2 leaves 2.
    detail.last_turn_tool_calls = tool_calls;
    detail.last_turn_total_tokens = total_tokens;
    task.summary = std::move(summary);
    return true;
  });
}

void finish_teammate_task(TaskRegistry& registry, std::string_view id, TaskStatus status,
                          std::optional<std::string> summary, std::optional<std::string> error) {
  change_live_teammate(registry, id, [&](TaskSnapshot& task, TeammateTaskDetail& detail) {
    task.status = status;
    // Replaces the old summary even when empty, so a caller that wants to keep it must pass it in
    // again.
    task.summary = std::move(summary);
    task.error = std::move(error);
    task.ended_at_ms = now_ms();
    detail.idle = true;
    return true;
  });
}

}  // namespace tavik::coordinator::teammates
