#pragma once
// The error of any step of a tool call, and ToolResult<T>: a step's value or such an error.
// Every error names the tool by its model-visible name; the model reads `display()`.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/base/error.hpp"

namespace tavik::tool {

class ToolError {
 public:
  enum class Kind : std::uint8_t {
    NotRegistered,     // "tool `{}` is not registered"
    InvalidInput,      // "invalid input for tool `{}`: {}" (the code is not shown)
    PermissionDenied,  // "permission denied for tool `{}`: {}"
    Cancelled,         // "tool `{}` was cancelled: {}"
    ExecutionFailed,   // "tool `{}` execution failed: {}"
  };

  static ToolError not_registered(std::string tool);
  static ToolError invalid_input(std::string tool, std::string message,
                                 std::optional<std::int64_t> code = std::nullopt);
  static ToolError permission_denied(std::string tool, std::string reason);
  static ToolError cancelled(std::string tool, std::string reason);
  // `error_text` is the underlying error's own display text (an OS error shows the system's).
  static ToolError execution_failed(std::string tool, std::string error_text);
  static ToolError execution_failed(std::string tool, const Error& error);

  Kind kind() const { return kind_; }
  const std::string& tool_name() const { return tool_; }
  // The message, reason or underlying error text (empty for NotRegistered).
  const std::string& message() const { return message_; }
  std::optional<std::int64_t> error_code() const { return code_; }

  std::string display() const;

  friend bool operator==(const ToolError&, const ToolError&) = default;

 private:
  ToolError(Kind kind, std::string tool, std::string message, std::optional<std::int64_t> code)
      : kind_(kind), tool_(std::move(tool)), message_(std::move(message)), code_(code) {}
  Kind kind_;
  std::string tool_;
  std::string message_;
  std::optional<std::int64_t> code_;
};

// A tool step's value or its ToolError.
template <class T>
class [[nodiscard]] ToolResult {
 public:
  ToolResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}          // NOLINT: implicit
  ToolResult(ToolError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const ToolError& error() const& { return std::get<1>(v_); }
  ToolError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, ToolError> v_;
};

}  // namespace tavik::tool
