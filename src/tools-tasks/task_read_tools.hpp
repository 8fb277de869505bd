#pragma once
// TaskGet and TaskList, the two reading tools of the task list. Neither takes the list's lock:
// each call reads the files as they are (whole, since writers replace them through a rename).
// TaskGet answers {"task": null} for an id with no file. TaskList leaves out tasks whose metadata
// has "_internal": true and drops the ids of listed completed tasks from each "blockedBy".

#include "platform/json/json.hpp"
#include "tasks/task_store.hpp"
#include "tool/tool.hpp"

namespace tavik::tools_tasks {

json::Value task_status_value(tasks::TaskListStatus status);

// The TaskList answer for tasks in list order.
json::Value task_list_result(const std::vector<tasks::Task>& tasks);

class TaskGetTool final : public tool::Tool {
 public:
  std::string name() const override { return "TaskGet"; }
  std::vector<std::string_view> aliases() const override { return {"TaskGetTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_enabled() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

class TaskListTool final : public tool::Tool {
 public:
  std::string name() const override { return "TaskList"; }
  std::vector<std::string_view> aliases() const override { return {"TaskListTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_enabled() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_tasks
