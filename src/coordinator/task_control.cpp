#include "coordinator/task_control.hpp"

namespace tavik::coordinator {

Result<tool::TaskStopOutcome> RegistryTaskControl::stop_task(std::string_view id) {
  const std::string name(id);
  std::optional<TaskSnapshot> task = registry_->get_task_snapshot(id);
  if (!task) return Error("no task found with id: " + name);
  auto not_running = [&](TaskStatus status) {
    return Error("task " + name + " is not running (status: " + std::string(task_status_text(status)) + ")");
  };
  if (task->status != TaskStatus::Running) return not_running(task->status);
  // The task may have ended between the look and the kill: then it reports its final status.
  if (!registry_->kill_task(id)) {
    auto now = registry_->get_task_snapshot(id);
    return not_running(now ? now->status : task->status);
  }
  if (escalations_) escalations_->cancel_agent(id, kWorkerStoppedReason);
  return tool::TaskStopOutcome{name, task->description, std::string(task_kind_text(task->kind))};
}

Status RegistryTaskControl::send_message(std::string_view id, std::string message) {
  if (auto refused = send_message_to_task(*registry_, id, std::move(message))) return Error(std::move(*refused));
  return {};
}

}  // namespace tavik::coordinator
