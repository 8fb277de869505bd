#include "tools-tasks/todo_write_tool.hpp"

#include <algorithm>

#include "tools-tasks/task_tool_common.hpp"

namespace tavik::tools_tasks {

namespace {
constexpr std::string_view kTool = "TodoWrite";
}  // namespace

std::string_view TodoWriteTool::description() const {
  return "Use this tool to create and manage a structured task list for your current coding session. This helps you "
         "track progress, organize complex tasks, and demonstrate thoroughness to the user.\n"
         "\n"
         "## When to Use This Tool\n"
         "Use this tool proactively in these scenarios:\n"
         "1. Complex multi-step tasks - When a task requires 3 or more distinct steps or actions\n"
         "2. Non-trivial and complex tasks - Tasks that require careful planning or multiple operations\n"
         "3. User explicitly requests todo list - When the user directly asks you to use the todo list\n"
         "4. User provides multiple tasks - When users provide a list of things to be done\n"
         "5. After receiving new instructions - Immediately capture user requirements as todos\n"
         "6. When you start working on a task - Mark it as in_progress BEFORE beginning work\n"
         "7. After completing a task - Mark it as completed and add any new follow-up tasks\n"
         "\n"
         "## When NOT to Use This Tool\n"
         "Skip using this tool when:\n"
         "1. There is only a single, straightforward task\n"
         "2. The task is trivial and tracking it provides no organizational benefit\n"
         "3. The task can be completed in less than 3 trivial steps\n"
         "4. The task is purely conversational or informational\n"
         "\n"
         "## Task States and Management\n"
         "- pending: Task not yet started\n"
         "- in_progress: Currently working on (limit to ONE task at a time)\n"
         "- completed: Task finished successfully\n"
         "\n"
         "IMPORTANT: Task descriptions must have two forms:\n"
         "- content: The imperative form (e.g., \"Run tests\")\n"
         "- activeForm: The present continuous form (e.g., \"Running tests\")\n"
         "\n"
         "Mark tasks complete IMMEDIATELY after finishing (don't batch completions). Exactly ONE task must be "
         "in_progress at any time. ONLY mark a task as completed when you have FULLY accomplished it.";
}

json::Value TodoWriteTool::input_schema() const {
  json::Value item{
      {"type", "object"},
      {"properties",
       {{"content", {{"type", "string"}, {"description", "Imperative task description"}}},
        {"status",
         {{"type", "string"},
          {"enum", {"pending", "in_progress", "completed"}},
          {"description", "Current task status"}}},
        {"activeForm", {{"type", "string"}, {"description", "Present continuous form for spinner display"}}}}},
      {"required", {"content", "status", "activeForm"}},
      {"additionalProperties", false}};
  return {{"type", "object"},
          {"properties",
           {{"todos", {{"type", "array"}, {"description", "The updated todo list"}, {"items", std::move(item)}}}}},
          {"required", {"todos"}},
          {"additionalProperties", false}};
}

bool TodoWriteTool::is_enabled() const { return !task_tools_on(); }

tool::ToolResult<std::vector<TodoItem>> parse_todo_input(const json::Value& input) {
  if (!input.is_object()) return input_error(kTool, "TodoWrite input must be an object");
  auto todos = input.find("todos");
  if (todos == input.end()) return input_error(kTool, "TodoWrite input requires a `todos` array");
  if (!todos->is_array()) return input_error(kTool, "`todos` must be an array");
  std::vector<TodoItem> list;
  for (std::size_t i = 0; i < todos->size(); ++i) {
    const json::Value& item = (*todos)[i];
    const std::string at = "todos[" + std::to_string(i) + "]";
    if (!item.is_object()) return input_error(kTool, at + " must be an object");
    const auto text = [&item](const char* key) -> const std::string* {
      auto it = item.find(key);
      return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* content = text("content");
    if (!content) return input_error(kTool, at + ".content must be a non-empty string");
    if (content->empty()) return input_error(kTool, at + ".content cannot be empty");
    const std::string* status = text("status");
    if (!status) return input_error(kTool, at + ".status must be a string");
    if (*status != "pending" && *status != "in_progress" && *status != "completed") {
      return input_error(kTool, at + ".status must be pending, in_progress, or completed");
    }
    const std::string* active_form = text("activeForm");
    if (!active_form) return input_error(kTool, at + ".activeForm must be a non-empty string");
    if (active_form->empty()) return input_error(kTool, at + ".activeForm cannot be empty");
    list.push_back({*content, *status, *active_form});
  }
  return list;
}

async::Task<tool::ToolResult<tool::ValidationResult>> TodoWriteTool::validate_input(const json::Value& input) const {
  auto parsed = parse_todo_input(input);
  if (!parsed) co_return tool::ValidationResult::from_error(parsed.error());
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> TodoWriteTool::call(json::Value input, const tool::ToolContext&) const {
  auto parsed = parse_todo_input(input);
  if (!parsed) co_return std::move(parsed).error();
  const std::vector<TodoItem> fresh = std::move(parsed).value();
  const std::vector<TodoItem> old = session_todos(kSessionTodosKey);
  const bool all_done =
      std::all_of(fresh.begin(), fresh.end(), [](const TodoItem& item) { return item.status == "completed"; });
  set_session_todos(kSessionTodosKey, all_done ? std::vector<TodoItem>{} : fresh);
  co_return json::Value{{"newTodos", todos_to_json(fresh)}, {"oldTodos", todos_to_json(old)}};
}

}  // namespace tavik::tools_tasks
