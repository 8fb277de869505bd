#pragma once
// The fixed values of the OpenAI account sign-in (an OAuth 2.0 public client with PKCE), and the
// two small encodings its token requests need.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::oauth {

// Scheme and host of OpenAI's OAuth authorization server.
inline constexpr std::string_view kOAuthServerOrigin = "https://auth.openai.com";
inline constexpr std::string_view kAuthorizePath = "/oauth/authorize";
inline constexpr std::string_view kTokenPath = "/oauth/token";
inline constexpr std::string_view kClientId = "app_Qw7RtuVb2KpLz9HnXc4MsDfJ";
inline constexpr std::string_view kRedirectUri = "http://localhost:1455/auth/callback";
inline constexpr std::string_view kScope = "openid profile email offline_access";

// Scheme and host of the ChatGPT web backend followed by "/backend-api". A provider whose base URL
// contains "chatgpt.com/backend-api/codex" talks to this backend with the sign-in's token.
inline constexpr std::string_view kChatGptBackendBaseUrl = "https://chatgpt.com/backend-api";
// The `baseUrl` written into the "openai" provider by a sign-in.
inline constexpr std::string_view kChatGptResponsesPath = "/codex/responses";

// The sign-in server's origin: TAVIK_OAUTH_ORIGIN when it is an https URL or an http URL on the
// loopback host (a local stand-in for tests), else kOAuthServerOrigin.
std::string oauth_origin();

// oauth_origin() + kTokenPath.
std::string token_endpoint_url();
// kChatGptBackendBaseUrl + kChatGptResponsesPath.
std::string chatgpt_responses_url();

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as browsers write it: ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%XX" (upper-case hex); pairs joined by "&".
std::string form_urlencode(const FormFields& fields);

// The status as "<number> <standard reason phrase>" ("400 Bad Request"); just the number for a
// code without a standard phrase.
std::string status_line(int status);

}  // namespace tavik::oauth
