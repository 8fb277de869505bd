#pragma once
// The report the model reads when background work ends: one `<task-notification>` block per
// finished background local agent, workflow run or shell command the model started in the
// background, that has not been reported yet. A shell command's block gives its exit code in the
// summary and what it printed as the result.
//
// Rendering only reads the registry; it never marks a task reported. The caller puts the texts
// (joined by a blank line) in front of the model, and once the turn that carried them has ended
// marks the returned ids with `TaskRegistry::mark_tasks_notified`; until then every call renders
// the same tasks again, so a turn that fails before reaching the model loses nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"

namespace tavik::coordinator {

struct TaskNotification {
  std::string task_id;
  std::string text;
  std::optional<std::string> output_file;
};

// Every due task, oldest start first.
std::vector<TaskNotification> render_task_notifications(const TaskRegistry& registry);

// One task's block, whatever its state (the caller decides it is due).
TaskNotification render_task_notification(const TaskSnapshot& task);

// The five XML-special characters as entities; everything else copied unchanged.
std::string xml_escape(std::string_view text);

// The notification texts joined by one blank line.
std::string join_notifications(const std::vector<TaskNotification>& notifications);

}  // namespace tavik::coordinator
