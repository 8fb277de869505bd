#include "oauth/flow_error.hpp"

namespace tavik::oauth {

std::string OAuthFlowError::message() const {
  switch (kind) {
    case Kind::AuthorizeUrl:
      return "failed to build authorize URL: " + detail;
    case Kind::NoInput:
      return "no callback URL or code pasted";
    case Kind::ParseInput:
      return "could not parse pasted callback: " + detail;
    case Kind::StateMismatch:
      return "state mismatch: expected `" + detail + "`, got `" + received + "` \u2014 retry login to get a fresh link";
    case Kind::TokenExchange:
      return "token exchange failed: " + detail;
    case Kind::PersistCredentials:
      return "failed to persist credentials: " + detail;
  }
  return detail;
}

}  // namespace tavik::oauth
