/*
 * Renders an error as text: display() puts a readable prefix before the stored text, debug() wraps
 * it in the kind's name.
 */
#include "mcp/error.hpp"

namespace tavik::mcp {

std::string McpCallError::display() const {
  switch (kind_) {
    case Kind::UnknownServer:
      return "unknown MCP server: " + text_;
    case Kind::CallFailed:
      return "MCP call failed: " + text_;
    case Kind::Transport:
      return "MCP transport error: " + text_;
  }
  // Reached only when `kind_` holds none of the listed values.
  return text_;
}

std::string McpCallError::debug() const {
  switch (kind_) {
    case Kind::UnknownServer:
      return "UnknownServer(\"" + text_ + "\")";
    case Kind::CallFailed:
      return "CallFailed(\"" + text_ + "\")";
    case Kind::Transport:
      return "Transport(\"" + text_ + "\")";
  }
  return text_;
}

}  // namespace tavik::mcp
