#pragma once
// Plain values of the HTTP client: header lists, requests, response heads, and the error kinds
// that retry layers classify on. Nothing here touches libcurl or the runtime.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/http/cancel.hpp"

namespace tavik::http {

struct Header {
  std::string name;
  std::string value;
};

// An ordered header list; names compare without regard to ASCII case, as HTTP says.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> entries) : entries_(entries) {}

  void add(std::string name, std::string value);
  // Replaces every header of that name by one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Header>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Header> entries_;
};

bool header_name_equals(std::string_view a, std::string_view b);

struct Request {
  std::string method = "GET";
  std::string url;
  // Header values may hold credentials: they never appear in an error text or a log line.
  Headers headers;
  std::string body;
  // Time allowed to establish the connection (TCP and TLS); the client's default when absent.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Time allowed for the whole exchange, from connecting until the last body byte.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Longest silence of the server (no header or body byte received) before the request fails.
  // Time during which the reader is not taking the body does not count.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Cancelling it ends the request (before or after its head) with a Cancelled error.
  CancelToken cancel;
};

// Status line and headers of the final response (interim 1xx answers are skipped).
struct ResponseHead {
  int status = 0;
  std::string reason;
  Headers headers;
};

enum class ErrorKind {
  Connect,    // no connection could be made: refused, unreachable, name not resolved, TLS handshake
  Timeout,    // a connect, idle or total time-out ran out
  Cancelled,  // the caller cancelled the request
  Invalid,    // the request cannot be made as given (its URL, method or a header): sent again, it fails again
  Other,      // anything else: the connection broke mid-response, a certificate was refused, ...
};

std::string_view to_string(ErrorKind kind);

// A failure of the HTTP client. The message names the host (never the full URL, never a
// header) and, where there is one, the fix; lower-level details are in the causes.
class Error {
 public:
  Error(ErrorKind kind, tavik::Error error) : kind_(kind), error_(std::move(error)) {}

  ErrorKind kind() const { return kind_; }
  bool is_timeout() const { return kind_ == ErrorKind::Timeout; }
  bool is_connect() const { return kind_ == ErrorKind::Connect; }
  bool is_cancelled() const { return kind_ == ErrorKind::Cancelled; }

  const std::string& message() const { return error_.message(); }
  const tavik::Error& error() const& { return error_; }
  tavik::Error&& error() && { return std::move(error_); }
  std::string debug_string() const { return error_.debug_string(); }

 private:
  ErrorKind kind_;
  tavik::Error error_;
};

// Either a value or an http::Error; `error().error()` converts to the general error value.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: implicit
  Result(http::Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const http::Error& error() const& { return std::get<1>(v_); }
  http::Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, http::Error> v_;
};

// The part of a URL that error texts name: the host, with the port when the URL gives one.
// Never the user information, path or query (they may hold credentials). Empty when the URL
// cannot be parsed.
std::string host_label(std::string_view url);

// The standard reason phrase of an HTTP status ("Proxy Authentication Required" for 407);
// empty for a status that has none.
std::string_view reason_phrase(int status);

}  // namespace tavik::http
