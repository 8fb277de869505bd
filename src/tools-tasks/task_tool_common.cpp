#include "tools-tasks/task_tool_common.hpp"

#include <cstdlib>

#include "tasks/task_list_id.hpp"
#include "tools-shell/fallback_session_id.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tools_tasks {

namespace {
const json::Value* member(const json::Value& input, std::string_view key) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(key);
  if (it == input.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

tool::ToolError input_error(std::string_view tool, std::string message) {
  return tool::ToolError::invalid_input(std::string(tool), std::move(message), 400);
}

std::string task_list_for(const tool::ToolContext& context) {
  if (context.task_list_id) return *context.task_list_id;
  return tools_shell::task_list_id(context.session_id);
}

std::optional<std::string> calling_agent_id(const tool::ToolContext& context) {
  if (context.teammate) return context.teammate->agent_name + "@" + context.teammate->team_name;
  if (context.agent_id && !context.agent_id->empty()) return context.agent_id;
  return std::nullopt;
}

bool task_tools_on() {
  return tasks::task_tools_enabled([](std::string_view name) { return env::get(name); });
}

tool::ToolResult<std::string> required_string(const json::Value& input, std::string_view tool, std::string_view key,
                                              std::string_view message) {
  const json::Value* value = member(input, key);
  if (!value || !value->is_string()) return input_error(tool, std::string(message));
  return value->get<std::string>();
}

tool::ToolResult<std::optional<std::string>> optional_string(const json::Value& input, std::string_view tool,
                                                             std::string_view key) {
  const json::Value* value = member(input, key);
  if (!value) return std::optional<std::string>{};
  if (!value->is_string()) return input_error(tool, "`" + std::string(key) + "` must be a string when provided");
  return std::optional<std::string>(value->get<std::string>());
}

tool::ToolResult<std::optional<json::Value>> optional_object(const json::Value& input, std::string_view tool,
                                                             std::string_view key) {
  const json::Value* value = member(input, key);
  if (!value) return std::optional<json::Value>{};
  if (!value->is_object()) return input_error(tool, "`" + std::string(key) + "` must be an object when provided");
  return std::optional<json::Value>(*value);
}

}  // namespace tavik::tools_tasks
