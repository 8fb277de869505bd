/*
 * Gives a tool its behaviour where it overrides nothing: input is valid, no permission is asked
 * for and the check allows the call. Validation in context falls back on the plain one, so
 * overriding `validate_input` alone changes both.
 */
#include "tool/tool.hpp"

#include "tool/tool_context.hpp"

namespace tavik::tool {

ValidationResult ValidationResult::from_error(const ToolError& error) {
  return invalid(error.error_code().value_or(400), error.message());
}

bool Tool::is_destructive(const json::Value&) const { return false; }
bool Tool::requires_permission(const json::Value&) const { return false; }

async::Task<ToolResult<ValidationResult>> Tool::validate_input(const json::Value&) const {
  co_return ValidationResult::valid();
}

async::Task<ToolResult<ValidationResult>> Tool::validate_in_context(const json::Value& input,
                                                                    const ToolContext&) const {
  co_return co_await validate_input(input);
}

async::Task<ToolResult<permissions::PermissionCheck>> Tool::check_permissions(const json::Value& input,
                                                                              const ToolContext&) const {
  co_return permissions::PermissionCheck::allow(input);
}

bool Tool::answers_to(std::string_view wanted) const {
  if (name() == wanted) return true;
  // The loop keeps the returned vector alive, but its views must point at text that outlives the
  // `aliases()` call.
  for (auto alias : aliases()) {
    if (alias == wanted) return true;
  }
  return false;
}

}  // namespace tavik::tool
