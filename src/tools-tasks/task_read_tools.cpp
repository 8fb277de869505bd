/*
 * Answers two read-only queries on the current task list: one task in full by its id, or a summary
 * of every task that is not internal. Both calls pick the list from the tool context, hand the
 * reading to async::blocking and turn a failed read into a tool error. The summary is built by a
 * separate function that works on tasks already loaded, so it needs neither context nor storage.
 */
#include "tools-tasks/task_read_tools.hpp"

#include <unordered_set>

#include "tool/tool_context.hpp"
#include "tools-tasks/task_tool_common.hpp"

namespace tavik::tools_tasks {

// Both results write the status through this function, so TaskGet and TaskList spell it alike.
json::Value task_status_value(tasks::TaskListStatus status) { return std::string(tasks::status_text(status)); }

std::string_view TaskGetTool::description() const {
  return "Use this tool to retrieve a task by its ID from the task list.\n"
         "\n"
         "## When to Use This Tool\n"
         "- When you need the full description and context before starting work on a task\n"
         "- To understand task dependencies (what it blocks, what blocks it)\n"
         "- After being assigned a task, to get complete requirements\n"
         "\n"
         "## Output\n"
         "Returns full task details: subject, description, status, blocks, blockedBy.\n"
         "\n"
         "## Tips\n"
         "- After fetching a task, verify its blockedBy list is empty before beginning work.\n"
         "- Use TaskList to see all tasks in summary form.";
}

json::Value TaskGetTool::input_schema() const {
  return {{"type", "object"},
          {"properties", {{"taskId", {{"type", "string"}, {"description", "The ID of the task to retrieve"}}}}},
          {"required", {"taskId"}},
          {"additionalProperties", false}};
}

bool TaskGetTool::is_enabled() const { return task_tools_on(); }

namespace {

// Validation and the call share this parser, so an id accepted by one is accepted by the other.
tool::ToolResult<std::string> parse_task_get_input(const json::Value& input) {
  if (!input.is_object()) return input_error("TaskGet", "TaskGet input must be an object");
  return required_string(input, "TaskGet", "taskId", "TaskGet input requires a string `taskId`");
}

}  // namespace

async::Task<tool::ToolResult<tool::ValidationResult>> TaskGetTool::validate_input(const json::Value& input) const {
  auto parsed = parse_task_get_input(input);
  if (!parsed) co_return tool::ValidationResult::from_error(parsed.error());
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> TaskGetTool::call(json::Value input, const tool::ToolContext& context) const {
  auto id = parse_task_get_input(input);
  if (!id) co_return std::move(id).error();
  // The path is settled before the read starts and is copied into the function, which then needs
  // neither `input` nor `context`.
  const auto path = tasks::task_file_path(task_list_for(context), id.value());
  auto read = co_await async::blocking([path]() { return tasks::read_task_file(path); });
  if (!read) co_return tool::ToolError::execution_failed("TaskGet", read.error());
  // Two outcomes are kept apart: a failed read is an error above, while a read that finds no task
  // is a success answered with {"task": null}.
  if (!*read) co_return json::Value{{"task", nullptr}};
  // The first dereference opens the result and the second the optional inside it. The reference
  // points into `read`, which must stay alive until the answer is built.
  const tasks::Task& task = **read;
  // `blockedBy` is given as stored, including blockers that are already completed; TaskList
  // filters those out. The owner is not part of this answer.
  co_return json::Value{{"task",
                         {{"blockedBy", task.blocked_by},
                          {"blocks", task.blocks},
                          {"description", task.description},
                          {"id", task.id},
                          {"status", task_status_value(task.status)},
                          {"subject", task.subject}}}};
}

std::string_view TaskListTool::description() const {
  return "Use this tool to list all tasks in the task list.\n"
         "\n"
         "## When to Use This Tool\n"
         "- To see what tasks are available to work on\n"
         "- To check overall progress on the project\n"
         "- To find tasks that are blocked and need dependencies resolved\n"
         "- After completing a task, to check for newly unblocked work\n"
         "- Prefer working on tasks in ID order (lowest ID first) when multiple tasks are available\n"
         "\n"
         "## Output\n"
         "Returns a summary of each task: id, subject, status, owner, blockedBy.\n"
         "Use TaskGet with a specific task ID to view full details.";
}

json::Value TaskListTool::input_schema() const {
  return {{"type", "object"}, {"properties", json::Value::object()}, {"additionalProperties", false}};
}

bool TaskListTool::is_enabled() const { return task_tools_on(); }

async::Task<tool::ToolResult<tool::ValidationResult>> TaskListTool::validate_input(const json::Value& input) const {
  // Only the outer type is checked, since the tool takes no arguments.
  if (!input.is_object()) co_return tool::ValidationResult::invalid(400, "TaskList input must be an object");
  co_return tool::ValidationResult::valid();
}

// Two passes are needed because a task can be blocked by one that comes later in the list, so all
// completed ids must be known before any summary is written.
json::Value task_list_result(const std::vector<tasks::Task>& all) {
  std::unordered_set<std::string> completed;
  for (const tasks::Task& task : all) {
    if (!tasks::is_internal_task(task) && task.status == tasks::TaskListStatus::Completed) completed.insert(task.id);
  }
  // Starting from an array makes a list without tasks come out as [] and not null.
  json::Value summaries = json::Value::array();
  for (const tasks::Task& task : all) {
    if (tasks::is_internal_task(task)) continue;
    json::Value blocked_by = json::Value::array();
    for (const std::string& id : task.blocked_by) {
      // Only ids known to be completed are dropped. If task 3 is blocked by 1 and 2 and only 1 is
      // completed, its `blockedBy` is ["2"]. An id that matches no task in the list stays.
      if (!completed.contains(id)) blocked_by.push_back(id);
    }
    json::Value summary{{"blockedBy", std::move(blocked_by)},
                        {"id", task.id},
                        {"status", task_status_value(task.status)},
                        {"subject", task.subject}};
    // A task without an owner has no `owner` key at all, so readers must test for the key and not
    // for null.
    if (task.owner) summary["owner"] = *task.owner;
    summaries.push_back(std::move(summary));
  }
  return json::Value{{"tasks", std::move(summaries)}};
}

async::Task<tool::ToolCallOutcome> TaskListTool::call(json::Value input, const tool::ToolContext& context) const {
  // The check is repeated here so that the call holds up without a prior validate_input; in this
  // place the failure is a tool error.
  if (!input.is_object()) co_return input_error("TaskList", "TaskList input must be an object");
  const std::string list = task_list_for(context);
  // The list name is captured by copy, so the read does not refer to this coroutine's variables.
  auto all = co_await async::blocking([list]() { return tasks::list_tasks(list); });
  if (!all) co_return tool::ToolError::execution_failed("TaskList", all.error());
  co_return task_list_result(*all);
}

}  // namespace tavik::tools_tasks
