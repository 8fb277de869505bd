#pragma once
// What the task tools share: the list a call works on, the switch that offers them, and the
// readers of optional input members (absent and null both read as not given).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "tool/tool_context.hpp"
#include "tool/tool_error.hpp"

namespace tavik::tools_tasks {

// The context's task list, else the one the environment names (a team made current by TeamCreate
// counts from that call on), else the session's, else this process's own.
std::string task_list_for(const tool::ToolContext& context);

// The agent a call runs for, as its tasks record it under "agent_id": a teammate as
// "<name>@<team>", a sub-agent by its own id; none in the lead's turns. When that agent ends, what
// it left in progress under this id is handed back.
std::optional<std::string> calling_agent_id(const tool::ToolContext& context);

// TaskCreate, TaskGet, TaskList and TaskUpdate are offered exactly when this is true, TodoWrite
// exactly when it is false.
bool task_tools_on();

// A required text member, else `message` as the tool's invalid input (code 400).
tool::ToolResult<std::string> required_string(const json::Value& input, std::string_view tool, std::string_view key,
                                              std::string_view message);

// An optional text member; another type fails with "`<key>` must be a string when provided".
tool::ToolResult<std::optional<std::string>> optional_string(const json::Value& input, std::string_view tool,
                                                             std::string_view key);

// An optional object member; another type fails with "`<key>` must be an object when provided".
tool::ToolResult<std::optional<json::Value>> optional_object(const json::Value& input, std::string_view tool,
                                                             std::string_view key);

tool::ToolError input_error(std::string_view tool, std::string message);

}  // namespace tavik::tools_tasks
