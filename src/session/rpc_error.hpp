#pragma once
// The JSON-RPC 2.0 error value that session operations answer the protocol client with, and
// `RpcResult<T>`: a value or such an error. The protocol server's envelope uses the same type.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/json/json.hpp"

namespace tavik::session {

namespace rpc_code {
inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
}  // namespace rpc_code

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<json::Value> data;

  friend bool operator==(const JsonRpcError& a, const JsonRpcError& b) {
    return a.code == b.code && a.message == b.message && a.data.has_value() == b.data.has_value() &&
           (!a.data || json::strict_equal(*a.data, *b.data));
  }
};

template <class T>
class [[nodiscard]] RpcResult {
 public:
  RpcResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}             // NOLINT: implicit
  RpcResult(JsonRpcError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const JsonRpcError& error() const& { return std::get<1>(v_); }
  JsonRpcError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, JsonRpcError> v_;
};

}  // namespace tavik::session
