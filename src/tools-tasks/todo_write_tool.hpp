#pragma once
// TodoWrite: the model hands over its whole to-do list; it is checked, kept in the process's
// table (tools-tasks/session_todos.hpp) and answered with the list before and after. A list whose
// items are all completed (or an empty one) clears the table. Offered only while the durable
// task tools are off.

#include "tool/tool.hpp"
#include "tools-tasks/session_todos.hpp"

namespace tavik::tools_tasks {

tool::ToolResult<std::vector<TodoItem>> parse_todo_input(const json::Value& input);

class TodoWriteTool final : public tool::Tool {
 public:
  std::string name() const override { return "TodoWrite"; }
  std::vector<std::string_view> aliases() const override { return {"TodoWriteTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_enabled() const override;
  bool is_deferred() const override { return true; }
  bool is_concurrency_safe() const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_tasks
