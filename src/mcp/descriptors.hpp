#pragma once
// What the client keeps of one tool of a server's `tools/list`, the model-facing names of MCP
// tools (`mcp__<server>__<tool>`), the input of the generic `Mcp` tool, and the lookup of a
// model-facing name among the session's listed tools.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::mcp {

struct McpToolDescriptor {
  std::string name;
  std::string description;
  std::optional<std::string> search_hint;
  json::Value input_schema;
  bool read_only_hint = false;
  bool destructive_hint = false;
  bool open_world_hint = false;
  bool always_load = true;  // false only when the server sends the boolean false
};

struct McpServerTool {
  std::string server;
  McpToolDescriptor descriptor;
};

// {"additionalProperties":true,"properties":{},"type":"object"}
json::Value default_input_schema();
// One element of a `tools` array; none for an element without a string name.
std::optional<McpToolDescriptor> read_tool_descriptor(const json::Value& element);
std::vector<McpToolDescriptor> read_tool_descriptors(const json::Value& tools);
// The array under "tools" of a tools/list result; any other shape gives an empty list.
std::vector<McpToolDescriptor> read_tools_list_result(const json::Value& result);

// Every Unicode scalar value outside ASCII letters, digits, "-" and "_" becomes one "_".
std::string sanitize_name_part(std::string_view text);
std::string dynamic_tool_name(std::string_view server, std::string_view tool);

struct McpToolInput {
  std::string server;  // trimmed
  std::string name;    // trimmed
  json::Value arguments = json::Value::object();
};
// The input or the message that says what is wrong with it.
std::variant<McpToolInput, std::string> parse_mcp_tool_input(const json::Value& input);

// The first listed tool whose model-facing name is `wanted` (and which `allowed` holds, when
// given).
const McpServerTool* find_dynamic_tool(const std::vector<McpServerTool>& tools, const std::set<std::string>* allowed,
                                       std::string_view wanted);

}  // namespace tavik::mcp
