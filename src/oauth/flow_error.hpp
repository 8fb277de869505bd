#pragma once
// The error of the sign-in flow: a variant and the text it carries, with one message per variant.

#include <string>

namespace tavik::oauth {

struct OAuthFlowError {
  enum class Kind { AuthorizeUrl, NoInput, ParseInput, StateMismatch, TokenExchange, PersistCredentials };
  Kind kind = Kind::TokenExchange;
  std::string detail;    // the carried text (StateMismatch: the expected state)
  std::string received;  // StateMismatch only: the received state

  // "token exchange failed: ...", "failed to persist credentials: ...", ...
  std::string message() const;
};

}  // namespace tavik::oauth
