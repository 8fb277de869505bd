/*
 * Moves the tasks an ended agent still holds in progress to a new status on their task list. The
 * two public functions differ in the status they pick and in the log target and wording; one
 * shared helper does the release and logs the result. Nothing is returned, so a caller can't tell
 * a failed release from one that found no tasks.
 */
#include "coordinator/worker_task_release.hpp"

#include <filesystem>

#include "platform/log/log.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/task_store.hpp"

namespace tavik::coordinator {

namespace {

// `whom` names the agent in the log lines ("agent", "teammate").
void release_tasks_left_in_progress(const std::string& task_list_id, const std::string& agent_id,
                                    tasks::TaskListStatus to, std::string_view target, std::string_view whom) {
  // A list nobody wrote to has nothing to hand back; the lock would make its folder.
  std::error_code ec;
  // With `ec` passed, a failed lookup doesn't throw: it reads as "not a directory" and ends the
  // call without a log line.
  if (!std::filesystem::is_directory(tasks::task_list_dir(task_list_id), ec)) return;
  auto released = tasks::release_tasks_of_agent(task_list_id, agent_id, to);
  if (!released) {
    log::warn(target, "failed to clean up in-progress tasks created by terminal " + std::string(whom),
              {{"agent_id", agent_id}, {"task_list_id", task_list_id}, {"error", released.error().message()}});
    return;
  }
  if (*released > 0) {
    log::debug(target, "cleaned up in-progress tasks created by terminal " + std::string(whom),
               {{"agent_id", agent_id}, {"task_list_id", task_list_id}, {"count", std::to_string(*released)}});
  }
}

}  // namespace

void release_tasks_of_finished_worker(const std::string& task_list_id, const std::string& agent_id,
                                      WorkerStatus status) {
  // Cancelled and Failed both go to Pending, as does any status other than Completed.
  const tasks::TaskListStatus to =
      status == WorkerStatus::Completed ? tasks::TaskListStatus::Completed : tasks::TaskListStatus::Pending;
  release_tasks_left_in_progress(task_list_id, agent_id, to, "tavik_coordinator::spawner", "agent");
}

void cleanup_task_list_of_teammate(const std::string& task_list_id, const std::string& agent_id) {
  release_tasks_left_in_progress(task_list_id, agent_id, tasks::TaskListStatus::Pending,
                                 "tavik_coordinator::team_manager", "teammate");
}

}  // namespace tavik::coordinator
