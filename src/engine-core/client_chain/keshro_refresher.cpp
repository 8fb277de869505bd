#include "engine-core/client_chain/keshro_refresher.hpp"

#include "config/config_document.hpp"
#include "config/credentials.hpp"
#include "oauth/expiry.hpp"
#include "oauth/token_refresh.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::wiring {

KeshroRefresher::KeshroRefresher(std::filesystem::path config_dir, std::optional<std::string> refresh_token,
                                 oauth::TokenEndpoint endpoint)
    : config_dir_(std::move(config_dir)), endpoint_(std::move(endpoint)), refresh_token_(std::move(refresh_token)) {}

std::string KeshroRefresher::debug_text() const {
  return "KeshroRefresher { config_dir: " + config::path_text(config_dir_) + " }";
}

void KeshroRefresher::remember(const std::optional<std::string>& token) {
  if (!token) return;
  std::lock_guard lock(mutex_);
  refresh_token_ = *token;
}

async::Task<Result<std::string>> KeshroRefresher::refresh() {
  auto credentials = config::read_credentials(config_dir_);
  if (!credentials) co_return std::move(credentials).error();

  std::optional<std::string> stored_refresh;
  if (const auto& tokens = credentials->openai_oauth) {
    if (tokens->refresh_token && !tokens->refresh_token->empty()) stored_refresh = tokens->refresh_token;
    if (oauth::access_token_is_fresh(*tokens, oauth::now_unix_ms())) {
      remember(stored_refresh);
      co_return tokens->access_token;
    }
  }

  std::string chosen;
  if (stored_refresh) {
    remember(stored_refresh);
    chosen = *stored_refresh;
  } else {
    std::lock_guard lock(mutex_);
    if (!refresh_token_) co_return Error("no refresh token stored \u2014 run `tavik` and `/login`");
    chosen = *refresh_token_;
  }

  auto renewed = co_await oauth::refresh_openai_oauth_token(config_dir_, std::move(chosen), endpoint_);
  if (!renewed) co_return std::move(renewed).error();
  remember(renewed->refresh_token);
  co_return std::move(renewed->access_token);
}

async::Task<Status> refresh_oauth_credential_if_due(config::ResolvedCustomProvider& provider,
                                                    std::filesystem::path config_dir, oauth::TokenEndpoint endpoint) {
  if (!provider.oauth) co_return ok_status();
  const config::OpenAIOAuthTokens current{provider.api_key, provider.oauth->refresh_token, provider.oauth->expires_at};
  if (oauth::access_token_is_fresh(current, oauth::now_unix_ms())) co_return ok_status();
  if (!current.refresh_token) {
    co_return Error(
        "tavik OpenAI OAuth access token is expired and no refresh token is stored \u2014 run `tavik` and `/login` "
        "to re-authenticate");
  }
  auto renewed =
      co_await oauth::refresh_openai_oauth_token(std::move(config_dir), *current.refresh_token, std::move(endpoint));
  if (!renewed) {
    co_return Error("preemptive OAuth refresh failed for tavik provider `" + provider.name +
                    "`: " + renewed.error().message());
  }
  provider.api_key = std::move(renewed->access_token);
  provider.oauth->refresh_token = std::move(renewed->refresh_token);
  provider.oauth->expires_at = renewed->expires_at;
  log::info("tavik::tui::wiring", "tavik-cli: refreshed OpenAI OAuth access token preemptively",
            {{"provider", provider.name}});
  co_return ok_status();
}

std::shared_ptr<KeshroRefresher> oauth_refresher_for(const config::ResolvedCustomProvider& provider,
                                                     const std::filesystem::path& config_dir) {
  if (!provider.oauth) return nullptr;
  return std::make_shared<KeshroRefresher>(config_dir, provider.oauth->refresh_token);
}

}  // namespace tavik::engine::wiring
