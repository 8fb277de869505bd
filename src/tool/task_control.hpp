#pragma once
// What the session's task control offers the tools: stopping a background task, and queueing a
// further message for a running agent (taken at its next turn). The context carries it as its
// `task_control` handle; a tool reaches these through
// `std::dynamic_pointer_cast<tool::TaskControlService>(context.task_control)`.

#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "tool/services.hpp"

namespace tavik::tool {

// What stopping a task reports: the task's id, its description and its kind ("local_agent", ...).
struct TaskStopOutcome {
  std::string task_id;
  std::string description;
  std::string kind;
};

// Neither operation waits.
class TaskControlService : public TaskControl {
 public:
  // Error "no task found with id: X" or "task X is not running (status: completed)".
  virtual Result<TaskStopOutcome> stop_task(std::string_view id) = 0;
  // Queued for the agent's next turn, or the refusal that tells the model what to do instead.
  virtual Status send_message(std::string_view id, std::string message) = 0;
};

}  // namespace tavik::tool
