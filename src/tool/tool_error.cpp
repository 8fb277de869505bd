/*
 * Builds the errors of a tool call and words them for display. The factories fix the kind and move
 * their texts in; `display` puts the sentence together from kind, tool and message when asked.
 * Only invalid input can carry a code.
 */
#include "tool/tool_error.hpp"

namespace tavik::tool {

ToolError ToolError::not_registered(std::string tool) {
  return ToolError(Kind::NotRegistered, std::move(tool), {}, std::nullopt);
}
ToolError ToolError::invalid_input(std::string tool, std::string message, std::optional<std::int64_t> code) {
  return ToolError(Kind::InvalidInput, std::move(tool), std::move(message), code);
}
ToolError ToolError::permission_denied(std::string tool, std::string reason) {
  return ToolError(Kind::PermissionDenied, std::move(tool), std::move(reason), std::nullopt);
}
ToolError ToolError::cancelled(std::string tool, std::string reason) {
  return ToolError(Kind::Cancelled, std::move(tool), std::move(reason), std::nullopt);
}
ToolError ToolError::execution_failed(std::string tool, std::string error_text) {
  return ToolError(Kind::ExecutionFailed, std::move(tool), std::move(error_text), std::nullopt);
}
// Keeps the message text alone; nothing else of `error` is carried over.
ToolError ToolError::execution_failed(std::string tool, const Error& error) {
  return execution_failed(std::move(tool), error.message());
}

// The switch has no default label, so a compiler that checks enum switches can point out a new
// kind left without a text.
std::string ToolError::display() const {
  switch (kind_) {
    case Kind::NotRegistered:
      return "tool `" + tool_ + "` is not registered";
    case Kind::InvalidInput:
      return "invalid input for tool `" + tool_ + "`: " + message_;
    case Kind::PermissionDenied:
      return "permission denied for tool `" + tool_ + "`: " + message_;
    case Kind::Cancelled:
      return "tool `" + tool_ + "` was cancelled: " + message_;
    case Kind::ExecutionFailed:
      return "tool `" + tool_ + "` execution failed: " + message_;
  }
  // Reached only when `kind_` holds none of the values above.
  return message_;
}

}  // namespace tavik::tool
