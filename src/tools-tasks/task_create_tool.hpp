#pragma once
// TaskCreate: adds one pending task to the current task list and answers with its id and
// subject. In a teammate's turn the task's metadata records that agent ("<name>@<team>") under
// "agent_id" (a value the model gave is kept), so its tasks can be released when it ends.

#include "platform/json/json.hpp"
#include "tasks/task_list_ops.hpp"
#include "tool/tool.hpp"

namespace tavik::tools_tasks {

struct TaskCreateInput {
  std::string subject;
  std::string description;
  std::optional<std::string> active_form;
  std::optional<json::Value> metadata;
};

tool::ToolResult<TaskCreateInput> parse_task_create_input(const json::Value& input);

class TaskCreateTool final : public tool::Tool {
 public:
  std::string name() const override { return "TaskCreate"; }
  std::vector<std::string_view> aliases() const override { return {"TaskCreateTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override;
  json::Value input_schema() const override;
  bool is_enabled() const override;
  bool is_concurrency_safe() const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_tasks
