/*
 * Gathers what a turn should tell the model beside the conversation, from the session's state,
 * skills, task list and team mailbox. pending_messages copies the state into an input, lets
 * build_turn_attachments choose the messages, and writes the returned update to the registry, so
 * the next request starts from what has been announced. note_task_tools_used adds to that same
 * state when task tools are used.
 */
#include "engine/executor/turn_attachments_control.hpp"

#include <algorithm>

#include "engine/executor/turn_tool_context.hpp"

namespace tavik::engine::executor {

// Either of the two tools is enough; other task tools on their own do not count.
bool has_task_tools(const std::vector<std::string>& tool_names) {
  return std::any_of(tool_names.begin(), tool_names.end(),
                     [](const std::string& name) { return name == "TaskCreate" || name == "TaskUpdate"; });
}

// One line per task that is not internal, joined without a trailing newline. Task 2, owned by ana
// and blocked by 1 and 3 with 1 completed, ends in "(@ana) [blocked by: 3]". No shown tasks give
// an empty string.
std::string task_list_summary(const std::vector<tasks::Task>& all) {
  std::vector<const tasks::Task*> shown;
  for (const auto& task : all) {
    if (!tasks::is_internal_task(task)) shown.push_back(&task);
  }
  // Holds views into the ids of `all`, which outlives it. A blocker is left out only if its id is
  // found here, so an id that matches no shown task still counts as blocking.
  std::vector<std::string_view> completed;
  for (const auto* task : shown) {
    if (task->status == tasks::TaskListStatus::Completed) completed.push_back(task->id);
  }
  std::string out;
  for (const auto* task : shown) {
    if (!out.empty()) out += '\n';
    out += "#" + task->id + ". [" + std::string(tasks::status_text(task->status)) + "] " + task->subject;
    if (task->owner && !task->owner->empty()) out += " (@" + *task->owner + ")";
    std::string blockers;
    for (const auto& id : task->blocked_by) {
      if (std::find(completed.begin(), completed.end(), id) != completed.end()) continue;
      if (!blockers.empty()) blockers += ", ";
      blockers += id;
    }
    if (!blockers.empty()) out += " [blocked by: " + blockers + "]";
  }
  return out;
}

attachments::SessionAttachmentState attachment_state_of(const session::SessionState& session) {
  attachments::SessionAttachmentState state;
  state.plan_reminder_at = session.last_plan_reminder_turn;
  state.task_tool_used_at = session.last_task_tool_turn;
  state.task_reminder_at = session.last_task_reminder_turn;
  state.announced_skills = session.announced_skills;
  state.last_date = session.last_announced_date;
  state.approved_plan = session.approved_plan;
  state.plan_reminder_count = session.plan_reminder_count;
  state.plan_exit_notice = session.plan_exit_notice_pending;
  state.plan_reentry = session.plan_reentry_notice_pending;
  state.mode = session.permission_mode;
  return state;
}

// Writes just the fields the update carries, one registry call each, instead of storing the copied
// state back whole, which could overwrite what changed in the session meanwhile.
void apply_attachment_update(session::SessionRegistry& sessions, const std::string& session_id,
                             const attachments::AttachmentUpdate& update) {
  if (update.clear_plan_exit_notice) sessions.clear_plan_exit_notice(session_id);
  if (update.clear_plan_reentry) sessions.clear_plan_reentry_notice(session_id);
  if (update.new_date) sessions.set_last_announced_date(session_id, *update.new_date);
  if (!update.announced_skills.empty()) sessions.add_announced_skills(session_id, update.announced_skills);
  if (update.plan_reminder_at) sessions.record_plan_reminder(session_id, *update.plan_reminder_at);
  if (update.task_reminder_at) sessions.record_task_reminder(session_id, *update.task_reminder_at);
}

std::vector<api::ModelMessage> TurnAttachmentControl::pending_messages(std::uint64_t request_index) {
  if (!sources_.sessions) return {};
  auto session = sources_.sessions->lookup_session(sources_.session_id);
  if (!session) return {};
  attachments::AttachmentInput input;
  input.state = attachment_state_of(*session);
  // The state has been copied out, so the looked-up session is let go before the skills, the task
  // list and the mailbox are read.
  session.reset();
  input.request_index = request_index;
  input.today = attachments::utc_today();
  if (sources_.skills) {
    for (auto& skill : sources_.skills->list_skills()) {
      input.skill_entries.push_back({std::move(skill.name), std::move(skill.description)});
    }
  }
  // `nested_memory_triggers` stays empty: nothing in tavik queues instruction files for a turn
  // (the instruction files of the project are in the system prompt), so there is no queue to
  // drain here. A producer that queues them would fill it at this point, in this order.
  input.has_task_tools = sources_.has_task_tools;
  // Only the task-tools reminder shows the list, and only a run with task tools can send it. A
  // list that cannot be read gives no summary.
  if (input.has_task_tools) {
    if (auto listed = tasks::list_tasks(resolve_task_list_id(sources_.session_id))) {
      input.task_list_summary = task_list_summary(*listed);
    }
  }
  // Reached only once the session has been found, so a call that returned early above has not
  // drained the mailbox and lost its messages.
  if (sources_.team_name && sources_.config_dir) {
    input.teammate_messages = teammate_mailbox::drain_unread(*sources_.config_dir, *sources_.team_name, "team-lead");
  }
  attachments::Attachments built = attachments::build_turn_attachments(input);
  apply_attachment_update(*sources_.sessions, sources_.session_id, built.update);
  // The move is spelled out because returning a member of a local object would otherwise copy it.
  return std::move(built.messages);
}

// The index recorded here comes back as task_tool_used_at in the next attachment state; without a
// registry nothing is recorded.
void TurnAttachmentControl::note_task_tools_used(std::uint64_t request_index) {
  if (sources_.sessions) sources_.sessions->record_task_tool_use(sources_.session_id, request_index);
}

}  // namespace tavik::engine::executor
