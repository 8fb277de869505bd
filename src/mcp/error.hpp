#pragma once
// The one error of every MCP transport and client operation. Callers branch on the kind; the
// text is what the model or the user reads after the kind's prefix ("MCP transport error: ...").

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavik::mcp {

class McpCallError {
 public:
  enum class Kind { UnknownServer, CallFailed, Transport };

  static McpCallError unknown_server(std::string name) { return {Kind::UnknownServer, std::move(name)}; }
  static McpCallError call_failed(std::string text) { return {Kind::CallFailed, std::move(text)}; }
  static McpCallError transport(std::string text) { return {Kind::Transport, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The server name (UnknownServer) or the text (CallFailed, Transport).
  const std::string& text() const { return text_; }

  // "unknown MCP server: s", "MCP call failed: ...", "MCP transport error: ...".
  std::string display() const;
  // The variant and its fields, for logs and test failures.
  std::string debug() const;

 private:
  McpCallError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A value or an McpCallError.
template <class T>
class [[nodiscard]] McpResult {
 public:
  McpResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}             // NOLINT: implicit
  McpResult(McpCallError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const McpCallError& error() const& { return std::get<1>(v_); }
  McpCallError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, McpCallError> v_;
};

struct Unit {};
using McpStatus = McpResult<Unit>;

}  // namespace tavik::mcp
