#pragma once
// The one interface every action of the model goes through. A tool declares its model-visible
// name, older aliases, two texts (the catalogue `description` and the `prompt` sent as the
// definition's description), a JSON Schema for its input and capability flags, and implements
// three asynchronous steps the engine runs in this order for every call: `validate_input`,
// `check_permissions`, `call` (see tool/call_road.hpp for the whole road).
//
// Tools are shared by every session and turn of a process (std::shared_ptr<const Tool>) and may
// be called from several tasks at once; a tool that keeps mutable state guards it itself. The
// three steps are coroutines on the runtime's loop thread: their arguments are borrowed and must
// outlive the awaited task (the road awaits each one at once).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "tool/tool_error.hpp"

namespace tavik::tool {

class ToolContext;

// The outcome of `validate_input`: valid, or a rejection with an optional message and code.
struct ValidationResult {
  bool result = true;
  std::optional<std::string> message;
  std::optional<std::int64_t> error_code;

  static ValidationResult valid() { return {}; }
  static ValidationResult invalid(std::int64_t code, std::string message) { return {false, std::move(message), code}; }
  // The rejection carried by an invalid-input error (code 400 when it has none).
  static ValidationResult from_error(const ToolError& error);
};

// What a call produces: the tool's JSON result or a ToolError. Brokers produce the same.
using ToolCallOutcome = ToolResult<json::Value>;

class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string name() const = 0;
  virtual std::vector<std::string_view> aliases() const { return {}; }
  virtual std::string_view description() const = 0;
  virtual std::string_view prompt() const = 0;
  virtual json::Value input_schema() const = 0;
  virtual bool is_enabled() const { return true; }
  virtual bool is_deferred() const { return false; }
  virtual std::optional<std::string_view> search_hint() const { return std::nullopt; }
  virtual bool is_concurrency_safe() const { return false; }
  virtual bool is_read_only() const { return false; }
  virtual bool is_destructive(const json::Value& input) const;
  virtual bool requires_permission(const json::Value& input) const;

  // Default: valid.
  virtual async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const;
  // The validation the engine runs before the permission step. Default: validate_input. A tool
  // whose refusals depend on where it runs (a teammate, the session's stores) overrides this, so
  // that such a call is refused before anyone is asked to allow it.
  virtual async::Task<ToolResult<ValidationResult>> validate_in_context(const json::Value& input,
                                                                        const ToolContext& context) const;
  // Default: allow with a copy of the input.
  virtual async::Task<ToolResult<permissions::PermissionCheck>> check_permissions(const json::Value& input,
                                                                                  const ToolContext& context) const;
  virtual async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const = 0;

  // True when `name` equals the tool's name or one of its aliases, byte for byte.
  bool answers_to(std::string_view name) const;
};

using SharedTool = std::shared_ptr<const Tool>;

}  // namespace tavik::tool
