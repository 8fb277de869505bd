#include "tools-tasks/task_update_tool.hpp"

#include <algorithm>

#include "tasks/task_list_ops.hpp"
#include "tool/tool_context.hpp"
#include "tools-tasks/task_tool_common.hpp"

namespace tavik::tools_tasks {

namespace {

constexpr std::string_view kTool = "TaskUpdate";

tool::ToolResult<std::optional<std::vector<std::string>>> optional_ids(const json::Value& input, std::string_view key) {
  auto it = input.find(key);
  if (it == input.end() || it->is_null()) return std::optional<std::vector<std::string>>{};
  if (!it->is_array()) return input_error(kTool, "`" + std::string(key) + "` must be an array when provided");
  std::vector<std::string> ids;
  for (const json::Value& element : *it) {
    if (!element.is_string()) {
      return input_error(kTool, "`" + std::string(key) + "` must be an array of strings when provided");
    }
    ids.push_back(element.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(ids));
}

std::optional<tasks::TaskListStatus> list_status(TaskUpdateStatus status) {
  switch (status) {
    case TaskUpdateStatus::Pending:
      return tasks::TaskListStatus::Pending;
    case TaskUpdateStatus::InProgress:
      return tasks::TaskListStatus::InProgress;
    case TaskUpdateStatus::Completed:
      return tasks::TaskListStatus::Completed;
    case TaskUpdateStatus::Deleted:
      return std::nullopt;
  }
  return std::nullopt;
}

json::Value not_found(const std::string& task_id) {
  return {
      {"error", "Task not found"}, {"success", false}, {"taskId", task_id}, {"updatedFields", json::Value::array()}};
}

json::Value status_change(std::string_view from, std::string_view to) {
  return {{"from", std::string(from)}, {"to", std::string(to)}};
}

// The ids not yet in `present`, in the input's order (an id given twice stays twice).
std::vector<std::string> new_ids(const std::vector<std::string>& given, const std::vector<std::string>& present) {
  std::vector<std::string> out;
  for (const std::string& id : given) {
    if (std::find(present.begin(), present.end(), id) == present.end()) out.push_back(id);
  }
  return out;
}

}  // namespace

std::string_view TaskUpdateTool::description() const {
  return "Use this tool to update a task in the task list.\n"
         "\n"
         "## When to Use This Tool\n"
         "- Mark tasks as resolved when you have completed the work\n"
         "- IMPORTANT: Always mark your assigned tasks as resolved when you finish them\n"
         "- After resolving, call TaskList to find your next task\n"
         "\n"
         "## Fields You Can Update\n"
         "- status: pending, in_progress, completed, or deleted\n"
         "- subject: Change the task title (imperative form)\n"
         "- description: Change the task description\n"
         "- activeForm: Present continuous form for spinner display\n"
         "- owner: Change the task owner (agent name)\n"
         "\n"
         "## Completion Requirements\n"
         "- ONLY mark a task as completed when you have FULLY accomplished it\n"
         "- If you encounter errors or blockers, keep the task as in_progress\n"
         "- Never mark a task as completed if tests are failing or implementation is partial\n"
         "\n"
         "Status workflow: pending \xE2\x86\x92 in_progress \xE2\x86\x92 completed";
}

std::string_view TaskUpdateTool::prompt() const {
  return "Update an existing task's status or fields. Mark tasks completed only after fully accomplishing them.";
}

json::Value TaskUpdateTool::input_schema() const {
  const auto text = [](const char* description) {
    return json::Value{{"type", "string"}, {"description", description}};
  };
  return {{"type", "object"},
          {"properties",
           {{"taskId", text("The ID of the task to update")},
            {"subject", text("New subject for the task")},
            {"description", text("New description for the task")},
            {"activeForm", text("Present continuous form shown in spinner when in_progress (e.g., \"Running tests\")")},
            {"status",
             {{"type", "string"},
              {"enum", {"pending", "in_progress", "completed", "deleted"}},
              {"description", "New status for the task"}}},
            {"addBlocks",
             {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Task IDs that this task blocks"}}},
            {"addBlockedBy",
             {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Task IDs that block this task"}}},
            {"owner", text("New owner for the task")},
            {"metadata",
             {{"type", "object"},
              {"additionalProperties", true},
              {"description", "Metadata keys to merge into the task. Set a key to null to delete it."}}}}},
          {"required", {"taskId"}},
          {"additionalProperties", false}};
}

bool TaskUpdateTool::is_enabled() const { return task_tools_on(); }

tool::ToolResult<TaskUpdateInput> parse_task_update_input(const json::Value& input) {
  if (!input.is_object()) return input_error(kTool, "TaskUpdate input must be an object");
  TaskUpdateInput out;
  auto id = required_string(input, kTool, "taskId", "TaskUpdate input requires a string `taskId`");
  if (!id) return std::move(id).error();
  out.task_id = std::move(id).value();
  for (auto [key, slot] : {std::pair{"subject", &out.subject}, std::pair{"description", &out.description},
                           std::pair{"activeForm", &out.active_form}}) {
    auto value = optional_string(input, kTool, key);
    if (!value) return std::move(value).error();
    *slot = std::move(value).value();
  }
  if (auto it = input.find("status"); it != input.end() && !it->is_null()) {
    if (!it->is_string()) return input_error(kTool, "`status` must be a string when provided");
    const std::string& word = it->get_ref<const std::string&>();
    if (word == "pending") {
      out.status = TaskUpdateStatus::Pending;
    } else if (word == "in_progress") {
      out.status = TaskUpdateStatus::InProgress;
    } else if (word == "completed") {
      out.status = TaskUpdateStatus::Completed;
    } else if (word == "deleted") {
      out.status = TaskUpdateStatus::Deleted;
    } else {
      return input_error(kTool, "Unsupported status `" + word + "`");
    }
  }
  auto blocks = optional_ids(input, "addBlocks");
  if (!blocks) return std::move(blocks).error();
  out.add_blocks = std::move(blocks).value();
  auto blocked_by = optional_ids(input, "addBlockedBy");
  if (!blocked_by) return std::move(blocked_by).error();
  out.add_blocked_by = std::move(blocked_by).value();
  auto owner = optional_string(input, kTool, "owner");
  if (!owner) return std::move(owner).error();
  out.owner = std::move(owner).value();
  auto metadata = optional_object(input, kTool, "metadata");
  if (!metadata) return std::move(metadata).error();
  out.metadata = std::move(metadata).value();
  return out;
}

async::Task<tool::ToolResult<tool::ValidationResult>> TaskUpdateTool::validate_input(const json::Value& input) const {
  auto parsed = parse_task_update_input(input);
  if (!parsed) co_return tool::ValidationResult::from_error(parsed.error());
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> TaskUpdateTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_task_update_input(input);
  if (!parsed) co_return std::move(parsed).error();
  const TaskUpdateInput in = std::move(parsed).value();
  const std::string list = task_list_for(context);
  const std::string task_id = in.task_id;

  auto read =
      co_await async::blocking([path = tasks::task_file_path(list, task_id)]() { return tasks::read_task_file(path); });
  if (!read) co_return tool::ToolError::execution_failed(std::string(kTool), read.error());
  if (!*read) co_return not_found(task_id);
  const tasks::Task record = std::move(**read);

  if (in.status == TaskUpdateStatus::Deleted) {
    auto deleted = co_await async::blocking([list, task_id]() { return tasks::delete_task(list, task_id); });
    if (!deleted) co_return tool::ToolError::execution_failed(std::string(kTool), deleted.error());
    if (!*deleted) {
      co_return json::Value{{"error", "Failed to delete task"},
                            {"statusChange", nullptr},
                            {"success", false},
                            {"taskId", task_id},
                            {"updatedFields", json::Value::array()}};
    }
    co_return json::Value{{"error", nullptr},
                          {"statusChange", status_change(tasks::status_text(record.status), "deleted")},
                          {"success", true},
                          {"taskId", task_id},
                          {"updatedFields", {"deleted"}}};
  }

  tasks::TaskPatch patch;
  std::vector<std::string> updated;
  bool any = false;
  if (in.subject && *in.subject != record.subject) {
    patch.subject = in.subject;
    updated.emplace_back("subject");
  }
  if (in.description && *in.description != record.description) {
    patch.description = in.description;
    updated.emplace_back("description");
  }
  if (in.active_form && in.active_form != record.active_form) {
    patch.active_form = std::optional<std::string>(in.active_form);
    updated.emplace_back("activeForm");
  }
  if (in.owner && in.owner != record.owner) {
    patch.owner = std::optional<std::string>(in.owner);
    updated.emplace_back("owner");
  }
  if (in.metadata) {
    patch.merge_metadata = in.metadata;
    updated.emplace_back("metadata");
  }
  json::Value change = nullptr;
  if (in.status) {
    const auto to = list_status(*in.status);
    if (to && *to != record.status) {
      patch.status = to;
      updated.emplace_back("status");
      change = status_change(tasks::status_text(record.status), tasks::status_text(*to));
    }
  }
  any = !updated.empty();
  if (any) {
    auto written =
        co_await async::blocking([list, task_id, patch]() { return tasks::update_task(list, task_id, patch); });
    if (!written) co_return tool::ToolError::execution_failed(std::string(kTool), written.error());
    if (!*written) co_return not_found(task_id);
  }

  const auto add_edges = [&](const std::optional<std::vector<std::string>>& given,
                             const std::vector<std::string>& present, bool outgoing,
                             const char* field) -> async::Task<std::optional<tool::ToolError>> {
    if (!given) co_return std::nullopt;
    const std::vector<std::string> ids = new_ids(*given, present);
    for (const std::string& other : ids) {
      const std::string blocker = outgoing ? task_id : other;
      const std::string blocked = outgoing ? other : task_id;
      auto added = co_await async::blocking(
          [list, blocker, blocked]() { return tasks::add_dependency(list, blocker, blocked); });
      if (!added) co_return tool::ToolError::execution_failed(std::string(kTool), added.error());
    }
    if (!ids.empty()) updated.emplace_back(field);
    co_return std::nullopt;
  };
  if (auto failed = co_await add_edges(in.add_blocks, record.blocks, true, "blocks")) co_return std::move(*failed);
  if (auto failed = co_await add_edges(in.add_blocked_by, record.blocked_by, false, "blockedBy")) {
    co_return std::move(*failed);
  }
  co_return json::Value{{"statusChange", std::move(change)},
                        {"success", true},
                        {"taskId", task_id},
                        {"updatedFields", std::move(updated)}};
}

}  // namespace tavik::tools_tasks
