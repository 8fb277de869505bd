/*
 * Offers MCP server tools to the model, either through one generic tool that takes the server and
 * tool name from its input, or through a tool object bound to one server tool at construction.
 * Both ask for permission with the same wording and end in one shared coroutine that fetches the
 * client from the context and shapes its answer. The generic tool parses its raw input again at
 * the call, since validation keeps no parsed form. The lookup at the end rebuilds a bound tool
 * from the listing on the context.
 */
#include "mcp/tools.hpp"

#include <variant>

#include "mcp/client.hpp"
#include "permissions/mcp_names.hpp"
#include "tool/missing_service.hpp"

namespace tavik::mcp {
namespace {

constexpr std::string_view kMcpDescription = "Call a tool exposed by a configured MCP (Model Context Protocol) server.";

// Reads the raw input without parsing it, so the permission question can be built from any JSON: a
// non-object, an absent member or one such as {"name": 5} yields "<unknown>".
std::string member_or_unknown(const json::Value& input, const char* key) {
  if (input.is_object()) {
    if (auto it = input.find(key); it != input.end() && it->is_string()) return it->get<std::string>();
  }
  return "<unknown>";
}

permissions::PermissionCheck ask_call(const json::Value& input, const std::string& tool, const std::string& server) {
  return permissions::PermissionCheck::ask(input, "Call MCP tool", "Call " + tool + " on MCP server " + server);
}

json::Value output_of(const McpCallResult& result) {
  json::Value out = json::Value::object();
  out["content"] = result.content;
  out["isError"] = result.is_error;
  out["name"] = result.tool;
  out["server"] = result.server;
  return out;
}

// `context` is a reference and must outlive the awaited call, while `tool_name` and `request` are
// taken by value and live in the coroutine frame. `tool_name` serves only to label errors; the
// answer carries the names from the client's result.
async::Task<tool::ToolCallOutcome> call_through(const tool::ToolContext& context, std::string tool_name,
                                                std::string_view missing, McpCallRequest request) {
  SharedMcpClient client = as_mcp_client(context.mcp_client);
  if (!client) co_return tool::ToolError::execution_failed(std::move(tool_name), std::string(missing));
  auto result = co_await client->call_tool(std::move(request));
  if (!result) co_return tool::ToolError::execution_failed(std::move(tool_name), result.error().display());
  co_return output_of(result.value());
}

}  // namespace

std::string_view McpTool::description() const { return kMcpDescription; }

json::Value McpTool::input_schema() const {
  auto property = [](const char* description, const char* type) {
    json::Value p = json::Value::object();
    p["description"] = description;
    p["type"] = type;
    return p;
  };
  json::Value schema = json::Value::object();
  schema["additionalProperties"] = false;
  schema["properties"] = json::Value::object();
  schema["properties"]["arguments"] = property("JSON arguments forwarded to the server.", "object");
  schema["properties"]["name"] = property("Tool name exposed by the server.", "string");
  schema["properties"]["server"] = property("Logical MCP server name.", "string");
  // `arguments` is described but not required, so under this schema a call with just a server and
  // a name is complete.
  schema["required"] = json::Value::array({"server", "name"});
  schema["type"] = "object";
  return schema;
}

async::Task<tool::ToolResult<tool::ValidationResult>> McpTool::validate_input(const json::Value& input) const {
  auto parsed = parse_mcp_tool_input(input);
  // The parser returns either the typed input or a string; the string is the message that explains
  // the refusal.
  if (auto* message = std::get_if<std::string>(&parsed)) co_return tool::ValidationResult::invalid(400, *message);
  co_return tool::ValidationResult::valid();
}

// A tool filter names server tools by their own names, and the generic tool reaches any of them:
// a server tool the filter denies would still run when called through it, before anyone is asked.
// Only a denial reaches through; an allowed set that lets the generic tool in lets in what it calls.
async::Task<tool::ToolResult<tool::ValidationResult>> McpTool::validate_in_context(const json::Value& input,
                                                                                  const tool::ToolContext& context) const {
  // The plain check runs first and its refusal is returned unchanged, so the filter is consulted
  // just for input that already parsed. Without a filter on the context the two validations agree.
  auto checked = co_await validate_input(input);
  if (!checked.ok() || !checked.value().result || !context.tool_filter) co_return checked;
  if (auto target = permissions::mcp_names::target_of_generic_call(input);
      target && context.tool_filter->denied.contains(*target)) {
    co_return tool::ToolError::invalid_input("Mcp", "tool `" + *target + "` is not available in this session");
  }
  co_return checked;
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> McpTool::check_permissions(const json::Value& input,
                                                                                       const tool::ToolContext&) const {
  co_return ask_call(input, member_or_unknown(input, "name"), member_or_unknown(input, "server"));
}

async::Task<tool::ToolCallOutcome> McpTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = parse_mcp_tool_input(input);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    co_return tool::ToolError::invalid_input("Mcp", *message, 400);
  }
  // The string alternative has returned above, so this `get` cannot throw. It refers into the
  // local `parsed`, which is why its members can be moved into the request.
  auto& in = std::get<McpToolInput>(parsed);
  co_return co_await call_through(context, "Mcp", tool::missing_service::kMcp,
                                  McpCallRequest{std::move(in.server), std::move(in.name), std::move(in.arguments)});
}

// Members are initialised in the order the class declares them, so `name_` must stay declared
// before the other two: it reads `server` and `descriptor.name`, which the next initialisers move
// from.
McpDynamicTool::McpDynamicTool(std::string server, McpToolDescriptor descriptor)
    : name_(dynamic_tool_name(server, descriptor.name)),
      server_(std::move(server)),
      descriptor_(std::move(descriptor)) {}

// The view points into this tool's descriptor and is valid no longer than the tool itself.
std::optional<std::string_view> McpDynamicTool::search_hint() const {
  if (!descriptor_.search_hint) return std::nullopt;
  return std::string_view(*descriptor_.search_hint);
}

// Checks the outer shape alone; the members are not compared with the descriptor's schema here.
async::Task<tool::ToolResult<tool::ValidationResult>> McpDynamicTool::validate_input(const json::Value& input) const {
  if (!input.is_object()) co_return tool::ValidationResult::invalid(400, "MCP tool input must be a JSON object");
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolResult<permissions::PermissionCheck>> McpDynamicTool::check_permissions(
    const json::Value& input, const tool::ToolContext&) const {
  // Shows the server's own tool name instead of `name_`: for `mcp__files__read` the question is
  // "Call read on MCP server files".
  co_return ask_call(input, descriptor_.name, server_);
}

// The whole input becomes the arguments, as server and tool are already fixed. Both names are
// copied, not moved, so the same tool object can be called again.
async::Task<tool::ToolCallOutcome> McpDynamicTool::call(json::Value input, const tool::ToolContext& context) const {
  co_return co_await call_through(context, name_, tool::missing_service::kMcpProxy,
                                  McpCallRequest{server_, descriptor_.name, std::move(input)});
}

tool::SharedTool find_listed_dynamic_tool(const tool::ToolContext& context, std::string_view name) {
  if (!context.listed_mcp_tools || !name.starts_with("mcp__")) return nullptr;
  std::vector<McpServerTool> pairs;
  for (const auto& listed : *context.listed_mcp_tools) {
    // Builds the full name of each listed tool and compares, because splitting `name` would be
    // ambiguous: `mcp__a__b__c` could be tool `b__c` on server `a` or tool `c` on server `a__b`.
    // The first match wins, so `pairs` holds at most one entry.
    if (dynamic_tool_name(listed.server, listed.name) != name) continue;
    McpToolDescriptor d;
    d.name = listed.name;
    d.description = listed.description;
    d.search_hint = listed.search_hint;
    d.input_schema = listed.input_schema;
    d.read_only_hint = listed.read_only;
    d.destructive_hint = listed.destructive;
    d.always_load = listed.always_load;
    pairs.push_back({listed.server, std::move(d)});
    break;
  }
  // The filter is asked about the full dynamic name, and a refused tool gives the same null as an
  // unknown one.
  if (context.tool_filter && !context.tool_filter->allows(name)) return nullptr;
  const McpServerTool* found = find_dynamic_tool(pairs, nullptr, name);
  if (!found) return nullptr;
  // Copies server and descriptor into the new tool, which therefore depends on neither `pairs` nor
  // the context's listing.
  return std::make_shared<McpDynamicTool>(found->server, found->descriptor);
}

}  // namespace tavik::mcp
