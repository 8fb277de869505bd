#pragma once
// The session's task control: what tools use to stop a background task or to send a running
// agent a further message (picked up at its next turn), and to list a shell command their call
// runs in the foreground so that the user can send it to the background. All act on the
// coordinator's task registry and return at once.

#include "coordinator/escalation_registry.hpp"
#include "coordinator/task_registry.hpp"
#include "tool/task_control.hpp"

namespace tavik::coordinator {

class RegistryTaskControl final : public tool::TaskControlService {
 public:
  // `registry` is never null; `escalations` may be. `ends_reported`: the front end takes a
  // finished background task's report to the model in a later turn (false for one that runs one
  // turn and ends, where a command started in the background would end unreported).
  explicit RegistryTaskControl(SharedTaskRegistry registry, SharedEscalationRegistry escalations = nullptr,
                               bool ends_reported = true)
      : registry_(std::move(registry)), escalations_(std::move(escalations)), ends_reported_(ends_reported) {}

  // A running task's signal is raised and it is marked killed (and notified: whoever stopped
  // it knows); the questions its agent still waits on are dropped, so no answer is awaited
  // from a worker that is gone.
  Result<tool::TaskStopOutcome> stop_task(std::string_view id) override;
  Status send_message(std::string_view id, std::string message) override;
  // A running local shell task not in the background, whose id is "shell-" and a number; `moved`
  // subscribes to its background flag.
  std::optional<tool::ForegroundShell> begin_foreground_shell(std::string_view command,
                                                              async::InterruptSignal moved) override;
  // A running local shell task in the background, "shell-" and a number, reported to the model
  // when it ends; none when ends are not reported here.
  std::optional<tool::BackgroundShell> begin_background_shell(std::string_view command) override;
  bool runs_background_shells() const override { return ends_reported_; }
  void foreground_shell_output(std::string_view task_id, std::string_view stream, std::string_view text) override;
  // Waited for: the task is dropped. Else it records the result as a finished /run command does
  // (unless it was stopped meanwhile: a stop is final).
  void end_foreground_shell(std::string_view task_id, bool waited, json::Value result,
                            std::optional<std::string> failure) override;

 private:
  bool stop_running(const TaskSnapshot& task, std::string_view id);

  SharedTaskRegistry registry_;
  SharedEscalationRegistry escalations_;
  bool ends_reported_ = true;
};

}  // namespace tavik::coordinator
