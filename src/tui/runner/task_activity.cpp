#include "tui/runner/task_activity.hpp"

#include <algorithm>

namespace tavik::tui::runner {

TaskActivity task_activity(const std::vector<coordinator::TaskSnapshot>& tasks,
                           const std::optional<std::string>& shown_agent_id) {
  using K = coordinator::TaskKind;
  TaskActivity out;
  for (const auto& task : tasks) {
    if (task.status != coordinator::TaskStatus::Pending && task.status != coordinator::TaskStatus::Running) continue;
    if (!task.background) out.foreground_task = true;
    // Shells and MCP monitors are not work the footer times.
    const bool worker = task.kind == K::RemoteAgent || task.kind == K::InProcessTeammate ||
                        task.kind == K::LocalWorkflow || task.kind == K::Dream || task.kind == K::LocalAgent;
    if (worker && task.background) out.background_worker = true;
    const bool shown = shown_agent_id && *shown_agent_id == task.id;
    const bool timed = worker && (task.kind != K::LocalAgent || !task.background || shown);
    if (timed) out.timed_since_ms = std::min(out.timed_since_ms.value_or(task.started_at_ms), task.started_at_ms);
  }
  return out;
}

bool work_keeps_session_active(const TaskActivity& tasks, bool coordinator_mode, bool turn_running,
                               bool task_list_in_progress) {
  return turn_running || tasks.timed_since_ms || tasks.foreground_task ||
         (coordinator_mode && tasks.background_worker) || task_list_in_progress;
}

}  // namespace tavik::tui::runner
