#pragma once
// The first half of the OpenAI account sign-in (OAuth 2.0 authorization code with PKCE, S256):
// one attempt's fresh verifier and state, the authorize URL the browser opens, and a probe of the
// loopback port the callback listener will wait on. The verifier stays in memory only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "oauth/flow_error.hpp"

namespace tavik::oauth {

inline constexpr std::uint16_t kCallbackPort = 1455;

struct LoginRequest {
  std::string authorize_url;
  std::string state;
  std::string code_verifier;
  bool port_free = false;
};

// Base64url without padding (32 bytes give 43 characters).
std::string encode_pkce_bytes(const std::array<std::uint8_t, 32>& bytes);
// BASE64URL(SHA-256(verifier)).
std::string pkce_challenge(std::string_view code_verifier);
// "&key=value" ("key=value" when first), the value percent-encoded byte by byte (unreserved
// characters kept, upper-case hex otherwise).
void append_query_pair(std::string& url, std::string_view key, std::string_view value, bool first);
// The authorize endpoint of `origin` with the nine parameters; "EmptyChallenge" / "EmptyState".
std::variant<std::string, std::string> build_authorize_url(std::string_view origin, std::string_view code_challenge,
                                                           std::string_view state);

// Whether 127.0.0.1:`port` can be bound right now (the probe socket is closed at once).
bool loopback_port_free(std::uint16_t port);

// A fresh attempt against the sign-in server `origin`.
std::variant<LoginRequest, OAuthFlowError> generate_pkce(std::string_view origin);

}  // namespace tavik::oauth
