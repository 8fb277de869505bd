#include "coordinator/task_control.hpp"

#include <atomic>

#include "coordinator/shell_task.hpp"

namespace tavik::coordinator {

// Every kind is killed as the registry kills it: marked notified, since whoever stopped the task
// knows (the coordinator's stop is answered with the outcome, the user's is seen in the list),
// and nothing waits on that report: an agent in the background holds no turn up, and one in the
// foreground ends its call with the stop.
bool RegistryTaskControl::stop_running(const TaskSnapshot&, std::string_view id) { return registry_->kill_task(id); }

Result<tool::TaskStopOutcome> RegistryTaskControl::stop_task(std::string_view id) {
  const std::string name(id);
  std::optional<TaskSnapshot> task = registry_->get_task_snapshot(id);
  if (!task) return Error("no task found with id: " + name);
  auto not_running = [&](TaskStatus status) {
    return Error("task " + name + " is not running (status: " + std::string(task_status_text(status)) + ")");
  };
  if (task->status != TaskStatus::Running) return not_running(task->status);
  // The task may have ended between the look and the kill: then it reports its final status.
  if (!stop_running(*task, id)) {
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

namespace {

// Ids of their own: two calls that start in the same millisecond still get two tasks.
std::string new_shell_task_id() {
  static std::atomic<std::uint64_t> counter{0};
  return "shell-" + std::to_string(now_ms()) + "-" + std::to_string(++counter);
}

TaskSnapshot running_shell_task(const std::string& id, std::string_view command, bool background) {
  TaskSnapshot task;
  task.id = id;
  task.kind = TaskKind::LocalBash;
  task.status = TaskStatus::Running;
  task.description = std::string(command);
  LocalBashTaskDetail detail;
  detail.command = std::string(command);
  detail.reported_to_model = background;
  task.detail = std::move(detail);
  task.metadata = json::Value::object();
  task.started_at_ms = now_ms();
  task.background = background;
  return task;
}

}  // namespace

std::optional<tool::ForegroundShell> RegistryTaskControl::begin_foreground_shell(std::string_view command,
                                                                                async::InterruptSignal moved) {
  tool::ForegroundShell shell;
  shell.task_id = new_shell_task_id();
  TaskSnapshot task = running_shell_task(shell.task_id, command, false);
  // Moved out of the model's waiting call, the command is still the model's: it was told the
  // command goes on, and hears of its end as of one it started in the background.
  std::get<LocalBashTaskDetail>(task.detail).reported_to_model = ends_reported_;
  registry_->register_task(shell.task_id, std::move(task), shell.stop);
  registry_->subscribe_background_flag(shell.task_id, std::move(moved));
  return shell;
}

std::optional<tool::BackgroundShell> RegistryTaskControl::begin_background_shell(std::string_view command) {
  if (!ends_reported_) return std::nullopt;
  tool::BackgroundShell shell;
  shell.task_id = new_shell_task_id();
  registry_->register_task(shell.task_id, running_shell_task(shell.task_id, command, true), shell.stop);
  return shell;
}

void RegistryTaskControl::foreground_shell_output(std::string_view task_id, std::string_view stream,
                                                  std::string_view text) {
  append_shell_output(*registry_, task_id, stream, text);
}

void RegistryTaskControl::end_foreground_shell(std::string_view task_id, bool waited, json::Value result,
                                               std::optional<std::string> failure) {
  // Finished tasks stay listed, but a shell call that ended where it started, in the model's own
  // turn, was never background work: it was listed only so that it could be moved there. Kept,
  // every command the model ever ran would crowd the background tasks list.
  if (waited) {
    registry_->remove_task(task_id);
    return;
  }
  // Only a stop raises the task's signal once its call has let it go (the turn's own interrupt
  // no longer reaches it), so a raised one means the user or the model stopped it, by Esc or from
  // a list: the command ended because of that, and its cancellation is no failure of its own. It
  // ends killed, as a stop from a list leaves it, and whoever stopped it knows: no end-of-task
  // notice goes to the model, which would start a turn at an idle prompt the user just stilled.
  const auto stop = registry_->task_interrupt_signal(task_id);
  const bool stopped = stop && stop->is_raised();
  registry_->update(task_id, [&](TaskSnapshot& task) {
    if (task.status == TaskStatus::Killed) return;
    if (stopped) {
      task.status = TaskStatus::Killed;
      task.notified = true;
      task.ended_at_ms = now_ms();
      return;
    }
    task.status = failure ? TaskStatus::Failed : TaskStatus::Completed;
    task.error = std::move(failure);
    auto out = result.is_object() ? result.find("stdout") : result.end();
    if (result.is_object() && out != result.end() && out->is_string()) task.summary = out->get<std::string>();
    if (auto* bash = std::get_if<LocalBashTaskDetail>(&task.detail)) {
      auto code = result.is_object() ? result.find("exitCode") : result.end();
      if (result.is_object() && code != result.end() && code->is_number_integer())
        bash->exit_code = code->get<std::int32_t>();
    }
    task.result = std::move(result);
    task.ended_at_ms = now_ms();
  });
}

}  // namespace tavik::coordinator
