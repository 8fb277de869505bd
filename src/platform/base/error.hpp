#pragma once
// The error value every fallible operation returns, and Result<T> that carries either a value
// or such an error. Expected failures (bad input, missing files, refused connections) travel as
// values; exceptions are reserved for broken invariants.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavik {

// A failure: one sentence for the user (naming the fix where there is one) and the chain of
// lower-level causes that led to it, outermost first.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // A message that frames the failing call's own words with what was being done and to what:
  // "failed to read /a: No such file or directory (os error 2)", whose reason is "No such file or
  // directory (os error 2)".
  explicit Error(std::string message, std::string reason) : message_(std::move(message)), reason_(std::move(reason)) {}

  const std::string& message() const { return message_; }

  // The failing call's own words, for a caller whose own message already names the action and
  // the object; read here rather than cut out of the message, which may hold any text (a path
  // with ": " in it). An error made without one, context() included, has its message as reason.
  const std::string& reason() const { return reason_ ? *reason_ : message_; }

  // Causes from the nearest to the deepest.
  std::vector<std::string> causes() const;

  // Wraps this error as the cause of a new one with `message` on top.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

  // The message alone.
  const std::string& to_string() const { return message_; }

  // The message and each cause after it, joined by ": ", for a place with one line for it.
  std::string one_line() const;

  // The message, then (when there are causes) a blank line, "Caused by:" and each cause on its
  // own indented line: the form written after "Error: " when the process fails.
  std::string debug_string() const;

 private:
  std::string message_;
  std::optional<std::string> reason_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

// The text of a caught exception, for logs and error results: its what(), or "unknown error" for
// anything not derived from std::exception.
std::string exception_text(const std::exception_ptr& error);

}  // namespace tavik
