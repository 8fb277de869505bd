#pragma once
// The two names one call of an MCP server tool goes by: the generic tool `Mcp`, whose input names
// the server and the tool, and the tool's own model-facing name `mcp__<server>__<tool>`. Which one
// a call arrives under depends on its road (a deferred tool not yet loaded is called through
// `Mcp`, a loaded one or a gateway call under its own name), never on what the user meant, so a
// deny rule or a hook matcher written under either name must hold for the call under both. The
// naming rule lives here, below both the MCP client and the permission checks, so that the two
// can never disagree on what a name is.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::permissions::mcp_names {

inline constexpr std::string_view kServerToolPrefix = "mcp__";

// Every character other than an ASCII letter, an ASCII digit, "-" or "_" becomes one "_" (one per
// character, not per byte).
std::string name_part(std::string_view text);

// "mcp__" + name_part(server) + "__" + name_part(tool).
std::string server_tool_name(std::string_view server, std::string_view tool);

// A name of the model-facing form of a server tool: "mcp__" and something after it.
bool is_server_tool_name(std::string_view name);

// The model-facing name of the server tool a call of the generic tool targets: its `server` and
// `name`, trimmed as the tool trims them before it calls the server. None when either is missing,
// not a string or blank (the tool refuses such a call).
std::optional<std::string> target_of_generic_call(const json::Value& input);

}  // namespace tavik::permissions::mcp_names
