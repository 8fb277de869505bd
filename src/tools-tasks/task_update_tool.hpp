#pragma once
// TaskUpdate: changes one task's fields, adds dependency edges, or deletes it (status
// "deleted"). Fields equal to the stored ones are neither written nor reported. The metadata
// given is merged into the task's metadata inside the locked update, against the record as it is
// then (a null value removes a key), so a key another writer set meanwhile is kept.

#include "platform/json/json.hpp"
#include "tasks/task_store.hpp"
#include "tool/tool.hpp"

namespace tavik::tools_tasks {

enum class TaskUpdateStatus { Pending, InProgress, Completed, Deleted };

struct TaskUpdateInput {
  std::string task_id;
  std::optional<std::string> subject;
  std::optional<std::string> description;
  std::optional<std::string> active_form;
  std::optional<TaskUpdateStatus> status;
  std::optional<std::vector<std::string>> add_blocks;
  std::optional<std::vector<std::string>> add_blocked_by;
  std::optional<std::string> owner;
  std::optional<json::Value> metadata;
};

tool::ToolResult<TaskUpdateInput> parse_task_update_input(const json::Value& input);

class TaskUpdateTool final : public tool::Tool {
 public:
  std::string name() const override { return "TaskUpdate"; }
  std::vector<std::string_view> aliases() const override { return {"TaskUpdateTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override;
  json::Value input_schema() const override;
  bool is_enabled() const override;
  bool is_concurrency_safe() const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_tasks
