#pragma once
// Every way the OAuth callback listener's wait can fail, and the one-line text of each. The
// listener puts the text (HTML-escaped) into the 400 page of a request that carries the
// sign-in's own state; callers show or log it.

#include <string>
#include <system_error>
#include <variant>

namespace tavik::oauth::listener {

struct Bind {
  std::error_code error;
};
struct TimedOut {};
struct Malformed {
  std::string detail;
};
struct CodeMissing {};
struct StateMissing {};
struct StateMismatch {
  std::string expected;
  std::string got;
};
struct Io {
  std::error_code error;
};
struct Cancelled {};

using OAuthCallbackError =
    std::variant<Bind, TimedOut, Malformed, CodeMissing, StateMissing, StateMismatch, Io, Cancelled>;

std::string fmt_callback_error(const OAuthCallbackError& error);

}  // namespace tavik::oauth::listener
