#include "oauth/code_exchange.hpp"

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/custom_provider.hpp"
#include "config/provider_resolution.hpp"
#include "oauth/expiry.hpp"
#include "oauth/token_response.hpp"
#include "platform/log/log.hpp"

namespace tavik::oauth {
namespace {

OAuthFlowError exchange_error(std::string detail) {
  return OAuthFlowError{OAuthFlowError::Kind::TokenExchange, std::move(detail), {}};
}

OAuthFlowError persist_error(const Error& error) {
  return OAuthFlowError{OAuthFlowError::Kind::PersistCredentials, error.message(), {}};
}

// Points the "openai" entry (the first of that exact name, else a new one) at the ChatGPT backend
// with the stored token, and makes it the active provider.
void install_openai_provider(config::TavikConfigRoundTrip& record) {
  config::CustomProvider* entry = nullptr;
  for (config::CustomProvider& p : record.custom_providers) {
    if (p.name == "openai") {
      entry = &p;
      break;
    }
  }
  if (entry == nullptr) {
    entry = &record.custom_providers.emplace_back();
    entry->name = "openai";
  }
  entry->format = std::string(config::provider_format_name(config::ProviderFormat::OpenAIResponses));
  entry->base_url = chatgpt_responses_url();
  entry->api_key = std::string(config::kOpenAIOAuthTokenMarker);
  entry->model = std::string(kSignInModel);
  if (!config::custom_provider_find_model(entry->models, kSignInModel)) {
    config::custom_provider_push_model(entry->models, kSignInModel);
  }
  record.active_custom_provider = "openai";
}

}  // namespace

async::Task<ExchangeResult> exchange_code(std::string code, std::string code_verifier) {
  co_return co_await exchange_code_in(config::resolve_config_dir(), std::move(code), std::move(code_verifier),
                                      TokenEndpoint{});
}

async::Task<ExchangeResult> exchange_code_in(std::filesystem::path config_dir, std::string code,
                                             std::string code_verifier, TokenEndpoint endpoint) {
  FormFields form{{"grant_type", "authorization_code"},
                  {"code", std::move(code)},
                  {"redirect_uri", std::string(kRedirectUri)},
                  {"client_id", std::string(kClientId)},
                  {"code_verifier", std::move(code_verifier)}};
  auto answer = co_await post_token_form(endpoint, std::move(form), kExchangeTimeout);
  if (auto* failure = std::get_if<TokenHttpFailure>(&answer)) {
    const bool reading = failure->stage == TokenHttpFailure::Stage::ReadBody;
    co_return exchange_error((reading ? "read body: " : "request: ") + failure->message);
  }
  auto& reply = std::get<TokenHttpAnswer>(answer);
  if (reply.status < 200 || reply.status > 299) {
    co_return exchange_error("OpenAI /oauth/token returned " + status_line(reply.status) + ": " + reply.body);
  }
  auto parsed = parse_token_response(reply.body);
  if (auto* bad = std::get_if<TokenResponseError>(&parsed)) co_return exchange_error("parse response: " + bad->text());
  auto& response = std::get<TokenResponse>(parsed);

  config::OpenAIOAuthTokens tokens{std::move(response.access_token), std::move(response.refresh_token),
                                   expiry_after(now_unix_ms(), response.expires_in)};
  auto stored = co_await async::blocking([config_dir, tokens]() -> Status {
    if (auto st = config::write_credentials(config_dir, tokens); !st) return st;
    return config::update_config_file(config_dir, [](config::TavikConfigRoundTrip& record) {
      install_openai_provider(record);
      return ok_status();
    });
  });
  if (!stored) co_return persist_error(stored.error());
  log::info("tavik::oauth_flow", "oauth: OpenAI login complete, credentials persisted");
  co_return tokens;
}

}  // namespace tavik::oauth
