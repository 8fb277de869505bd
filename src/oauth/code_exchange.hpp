#pragma once
// The second half of the OpenAI account sign-in: the authorization code and the attempt's PKCE
// verifier are exchanged at the token endpoint for tokens, which are stored in .credentials.json;
// then config.json gets (or has refreshed) the custom provider "openai" that talks to the ChatGPT
// backend with the stored token, and that provider becomes the active one.
//
// Writes happen in that order; a failure after the first leaves the tokens stored. Nothing is
// retried and nothing is logged on failure. No code, verifier or token appears in an error.

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "config/credentials.hpp"
#include "oauth/flow_error.hpp"
#include "oauth/token_endpoint.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::oauth {

using ExchangeResult = std::variant<config::OpenAIOAuthTokens, OAuthFlowError>;

// The model the "openai" provider is set up with.
inline constexpr std::string_view kSignInModel = "gpt-5.4";
inline constexpr std::chrono::seconds kExchangeTimeout{30};

// Resolves the configuration directory itself and uses the real token endpoint.
async::Task<ExchangeResult> exchange_code(std::string code, std::string code_verifier);

async::Task<ExchangeResult> exchange_code_in(std::filesystem::path config_dir, std::string code,
                                             std::string code_verifier, TokenEndpoint endpoint);

}  // namespace tavik::oauth
