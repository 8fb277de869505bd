#pragma once
// The session's task control: what tools use to stop a background task or to send a running
// agent a further message (picked up at its next turn). Both act on the coordinator's task
// registry and return at once.

#include "coordinator/task_registry.hpp"
#include "tool/task_control.hpp"

namespace tavik::coordinator {

class RegistryTaskControl final : public tool::TaskControlService {
 public:
  // `registry` is never null.
  explicit RegistryTaskControl(SharedTaskRegistry registry) : registry_(std::move(registry)) {}

  // A running task's signal is raised and it is marked killed (and notified: whoever stopped
  // it knows). Pending question escalations of a stopped worker would be cancelled here once
  // workers can escalate questions to a coordinator.
  Result<tool::TaskStopOutcome> stop_task(std::string_view id) override;
  Status send_message(std::string_view id, std::string message) override;

 private:
  SharedTaskRegistry registry_;
};

}  // namespace tavik::coordinator
