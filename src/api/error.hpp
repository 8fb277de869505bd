#pragma once
// The one error type of the model layer. Its class decides what happens next: the retry layer
// retries Transient and Overloaded (and context overflows), gives up on the rest; the query loop
// and the front ends show `display()`.
//
//   Unauthorized  credentials refused                 BadRequest  malformed or names nothing real
//   Permanent     will not pass by itself             Transient   may pass (rate limit, 5xx, connect)
//   Overloaded    the server said it is overloaded    Protocol    breaks the wire format
//   Cancelled     the request was cancelled           Http        HTTP client or connection failure
//   Io            input/output failure                Other       anything else
//
// Values, moved not shared; they may cross threads. Nothing here throws.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavik::http {
class Error;
}

namespace tavik::api {

// What a failed response said about retrying.
struct RetryHint {
  std::optional<std::uint16_t> status;                  // the response status, when there was one
  std::optional<std::chrono::nanoseconds> retry_after;  // the server's retry-after delay

  friend bool operator==(const RetryHint&, const RetryHint&) = default;
};

// A request the provider refused as longer than the model's context window, with the figures
// its text gave (each absent when it gave none).
struct ContextOverflow {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint32_t> context_limit;
  friend bool operator==(const ContextOverflow&, const ContextOverflow&) = default;
};

// Recognises an overflow in a provider's error text: "input length and `max_tokens` exceed
// context limit: N + M > L" (all three figures), the Messages API's "prompt is too long: N tokens
// > L maximum" (input and limit), or a figure-less phrase of other providers
// ("context_length_exceeded", "context window exceeded", "Your input exceeds the context window").
std::optional<ContextOverflow> recognise_context_overflow(std::string_view text);

class ModelClientError {
 public:
  enum class Kind { Unauthorized, BadRequest, Permanent, Transient, Overloaded, Protocol, Cancelled, Http, Io, Other };
  // What the failure was, where the class alone does not say enough for the road to choose:
  //   PreviousResponseMissing  the server no longer holds the response a request chained to
  //   UnanchoredToolOutput     a tool output names a call the server's chain does not hold
  //   IdleTimeout              no frame came within the idle limit
  //   DataStall                only keepalives came within the data limit
  // Decided once, where the provider's text or the transport's state arrives.
  enum class Reason { None, PreviousResponseMissing, UnanchoredToolOutput, IdleTimeout, DataStall };

  static ModelClientError unauthorized(std::string text) { return {Kind::Unauthorized, std::move(text)}; }
  static ModelClientError bad_request(std::string text) { return {Kind::BadRequest, std::move(text)}; }
  static ModelClientError permanent(std::string text) { return {Kind::Permanent, std::move(text)}; }
  static ModelClientError transient(std::string message, RetryHint hint = {}) {
    return {Kind::Transient, std::move(message), hint};
  }
  static ModelClientError overloaded(std::string message, RetryHint hint = {}) {
    return {Kind::Overloaded, std::move(message), hint};
  }
  static ModelClientError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static ModelClientError cancelled() { return {Kind::Cancelled, {}}; }
  static ModelClientError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static ModelClientError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static ModelClientError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // The payload text (`message` of Transient and Overloaded); empty for Cancelled.
  const std::string& message() const { return message_; }
  // Meaningful for Transient and Overloaded only.
  const RetryHint& hint() const { return hint_; }
  // Decided once, when the error is made from the provider's text: set for a BadRequest,
  // Permanent or Http error whose text reports a context-window overflow. Every layer above
  // (retry, query loop, compaction, front ends) branches on this, never on the words.
  const std::optional<ContextOverflow>& context_overflow() const { return overflow_; }
  Reason reason() const { return reason_; }
  // The same error with a reason the maker knows from outside its text (a deadline that passed).
  ModelClientError with_reason(Reason reason) && {
    reason_ = reason;
    return std::move(*this);
  }
  // The status of the provider's answer, when the error was made from one ("<status>: <body>").
  std::optional<std::uint16_t> status() const { return status_; }
  // The message of the provider's error body ({"error": {"message": ...}}), when it gave one.
  const std::optional<std::string>& provider_message() const { return provider_message_; }

  // "model client overloaded: 529: {...}", "model client cancelled", ... (never shows the hint)
  std::string display() const;
  // The log form: Overloaded { message: "...", hint: RetryHint { status: Some(529), retry_after: None } }
  std::string debug_text() const;

  friend bool operator==(const ModelClientError&, const ModelClientError&) = default;

 private:
  ModelClientError(Kind kind, std::string message, RetryHint hint = {});
  Kind kind_;
  std::string message_;
  RetryHint hint_;
  std::optional<ContextOverflow> overflow_;
  Reason reason_ = Reason::None;
  std::optional<std::uint16_t> status_;
  std::optional<std::string> provider_message_;
};

std::string_view kind_name(ModelClientError::Kind kind);

// The provider's own words for a refused request: an answer that carried the API's error body
// ("500: {"error": {"message": "..."}}") reads as its status and the body's message ("500 ...").
// None for any other failure.
std::optional<std::string> provider_words(const ModelClientError& error);

// A value or a ModelClientError.
template <class T>
class [[nodiscard]] ModelResult {
 public:
  ModelResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}                 // NOLINT
  ModelResult(ModelClientError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const ModelClientError& error() const& { return std::get<1>(v_); }
  ModelClientError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, ModelClientError> v_;
};

namespace provider {

// Classifies a response outside 200..299: message = "<status>: <body>";
// 401/403 Unauthorized; 400/404/405 BadRequest; 408/409/429 and other 5xx Transient; 529
// Overloaded (both with the status and the retry-after delay as hint); everything else Permanent.
ModelClientError status_error(std::uint16_t status, std::string body,
                              std::optional<std::chrono::nanoseconds> retry_after);

// Classifies a failure of the HTTP client: time-out -> Transient "request timed out: ...";
// connect failure -> Transient "connect failed: ..."; cancelled -> Cancelled; anything else
// -> Http with the client's text.
ModelClientError send_error(const http::Error& error);

}  // namespace provider

}  // namespace tavik::api
