#include "coordinator/worker_task_release.hpp"

#include <filesystem>

#include "platform/log/log.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/task_store.hpp"

namespace tavik::coordinator {

void release_tasks_of_finished_worker(const std::string& task_list_id, const std::string& agent_id,
                                      WorkerStatus status) {
  constexpr std::string_view kTarget = "tavik_coordinator::spawner";
  // A list nobody wrote to has nothing to hand back; the lock would make its folder.
  std::error_code ec;
  if (!std::filesystem::is_directory(tasks::task_list_dir(task_list_id), ec)) return;
  const tasks::TaskListStatus to =
      status == WorkerStatus::Completed ? tasks::TaskListStatus::Completed : tasks::TaskListStatus::Pending;
  auto released = tasks::release_tasks_of_agent(task_list_id, agent_id, to);
  if (!released) {
    log::warn(kTarget, "failed to clean up in-progress tasks created by terminal agent",
              {{"agent_id", agent_id}, {"task_list_id", task_list_id}, {"error", released.error().message()}});
    return;
  }
  if (*released > 0) {
    log::debug(kTarget, "cleaned up in-progress tasks created by terminal agent",
               {{"agent_id", agent_id}, {"task_list_id", task_list_id}, {"count", std::to_string(*released)}});
  }
}

}  // namespace tavik::coordinator
