#pragma once
// The session's task control: what tools use to stop a background task or to send a running
// agent a further message (picked up at its next turn). Both act on the coordinator's task
// registry and return at once.

#include "coordinator/escalation_registry.hpp"
#include "coordinator/task_registry.hpp"
#include "tool/task_control.hpp"

namespace tavik::coordinator {

class RegistryTaskControl final : public tool::TaskControlService {
 public:
  // `registry` is never null; `escalations` may be.
  explicit RegistryTaskControl(SharedTaskRegistry registry, SharedEscalationRegistry escalations = nullptr)
      : registry_(std::move(registry)), escalations_(std::move(escalations)) {}

  // A running task's signal is raised and it is marked killed (and notified: whoever stopped
  // it knows); the questions its agent still waits on are dropped, so no answer is awaited
  // from a worker that is gone.
  Result<tool::TaskStopOutcome> stop_task(std::string_view id) override;
  Status send_message(std::string_view id, std::string message) override;

 private:
  SharedTaskRegistry registry_;
  SharedEscalationRegistry escalations_;
};

}  // namespace tavik::coordinator
