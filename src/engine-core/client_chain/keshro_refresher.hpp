#pragma once
// The source of fresh OpenAI OAuth access tokens for providers that talk to the ChatGPT backend
// with the user's sign-in. A provider asks it when the backend refuses the token it holds.
//
// The store on disk comes first: a stored access token with more than five minutes left is
// handed out without any network traffic (another session or process may have refreshed
// already); otherwise the token is refreshed with the stored refresh token, or, when none is
// stored, with the last one this refresher has seen. The refresh itself runs once per
// configuration directory at a time and re-reads the store under the credentials lock
// (oauth/token_refresh.hpp), so parallel refusals never spend a rotated refresh token twice.
//
// Shared by reference count between its holder and the work the holder starts; calls may
// overlap. No token ever appears in its description or its errors.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/token_refresher.hpp"
#include "config/provider_resolution.hpp"
#include "oauth/token_endpoint.hpp"

namespace tavik::engine::wiring {

class KeshroRefresher final : public api::TokenRefresher {
 public:
  // `refresh_token`: the stored one when the provider was built (none when none is stored).
  KeshroRefresher(std::filesystem::path config_dir, std::optional<std::string> refresh_token,
                  oauth::TokenEndpoint endpoint = {});

  // `KeshroRefresher { config_dir: "<dir>" }`.
  std::string debug_text() const override;

  // The access token to use, or an error for the user: the store's read error; "no refresh token
  // stored — run `tavik` and `/login`"; the refresh's own error.
  async::Task<Result<std::string>> refresh() override;

 private:
  void remember(const std::optional<std::string>& token);

  std::filesystem::path config_dir_;
  oauth::TokenEndpoint endpoint_;
  mutable std::mutex mutex_;
  std::optional<std::string> refresh_token_;  // the last refresh token seen; only ever replaced
};

// Before a provider on the stored sign-in is built: when its access token has five minutes or
// less left (or no known expiry), refreshes it now and puts the new token (and expiry) into
// `provider`, so the first request does not start with a refusal. Nothing happens for a provider
// that is not on the sign-in or whose token is fresh. Errors: "tavik OpenAI OAuth access token is
// expired and no refresh token is stored — run `tavik` and `/login` to re-authenticate";
// "preemptive OAuth refresh failed for tavik provider `<name>`: <refresh error>".
async::Task<Status> refresh_oauth_credential_if_due(config::ResolvedCustomProvider& provider,
                                                    std::filesystem::path config_dir,
                                                    oauth::TokenEndpoint endpoint = {});

// A refresher for a provider whose credentials are the stored OAuth tokens (its apiKey is the
// OAuth token marker); null for any other provider.
std::shared_ptr<KeshroRefresher> oauth_refresher_for(const config::ResolvedCustomProvider& provider,
                                                     const std::filesystem::path& config_dir);

}  // namespace tavik::engine::wiring
