#include "oauth/token_refresh.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "oauth/expiry.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"

namespace tavik::oauth {
namespace {

using config::OpenAIOAuthTokens;
using TokensResult = Result<OpenAIOAuthTokens>;

constexpr std::string_view kTarget = "tavik::tavik_config";

struct RefreshResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};

json::ReadStatus read_json(const json::Node& n, RefreshResponse& out) {
  return json::Record(n, "struct RefreshResponse")
      .required("access_token", out.access_token)
      .optional("refresh_token", out.refresh_token)
      .optional("expires_in", out.expires_in)
      .finish();
}

// One refresh in progress for a configuration directory, and its outcome once known.
struct Flight {
  async::Condition done;
  std::mutex mutex;
  std::optional<TokensResult> outcome;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Flight>> flights;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: detached refreshes may outlive main
  return *r;
}

std::string flight_key(const std::filesystem::path& dir) { return dir.lexically_normal().string(); }

// Ends a flight however its task ends (also when its frame is destroyed unfinished): the
// directory is free for the next refresh and every waiter wakes with the outcome.
class FlightCompletion {
 public:
  FlightCompletion(std::string key, std::shared_ptr<Flight> flight)
      : key_(std::move(key)), flight_(std::move(flight)) {}
  FlightCompletion(const FlightCompletion&) = delete;
  FlightCompletion& operator=(const FlightCompletion&) = delete;
  ~FlightCompletion() {
    {
      std::lock_guard lock(registry().mutex);
      auto it = registry().flights.find(key_);
      if (it != registry().flights.end() && it->second == flight_) registry().flights.erase(it);
    }
    {
      std::lock_guard lock(flight_->mutex);
      if (!flight_->outcome) flight_->outcome.emplace(Error("the OAuth token refresh was interrupted; try again"));
    }
    flight_->done.notify_all();
  }
  void set(TokensResult outcome) {
    std::lock_guard lock(flight_->mutex);
    flight_->outcome.emplace(std::move(outcome));
  }

 private:
  std::string key_;
  std::shared_ptr<Flight> flight_;
};

struct LockedStore {
  fs::FileLock lock;
  config::Credentials credentials;
};

async::Task<TokensResult> refresh_under_lock(std::filesystem::path dir, std::string refresh_token,
                                             TokenEndpoint endpoint) {
  log::debug(kTarget, "tavik-cli: refreshing OpenAI OAuth access token", {{"token_url", endpoint.url}});
  auto locked = co_await async::blocking([dir]() -> Result<LockedStore> {
    auto lock = config::lock_credentials(dir);
    if (!lock) return std::move(lock).error();
    auto credentials = config::read_credentials(dir);
    if (!credentials) return std::move(credentials).error();
    return LockedStore{std::move(*lock), std::move(*credentials)};
  });
  if (!locked) co_return std::move(locked).error();

  if (const auto& stored = locked->credentials.openai_oauth) {
    if (stored->refresh_token && !stored->refresh_token->empty() && *stored->refresh_token != refresh_token) {
      // The token in hand is no longer the current one: another refresh or a new sign-in
      // replaced it. Sending it would at best be refused and at worst revoke the sign-in.
      if (access_token_is_fresh(*stored, now_unix_ms())) co_return *stored;
      refresh_token = *stored->refresh_token;
    }
  }

  FormFields form{
      {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", std::string(kClientId)}};
  auto answer = co_await post_token_form(endpoint, std::move(form), kRefreshTimeout);
  if (auto* failure = std::get_if<TokenHttpFailure>(&answer)) {
    if (failure->stage == TokenHttpFailure::Stage::ReadBody) {
      co_return Error("failed to read OAuth refresh response body: " + failure->message);
    }
    co_return Error("OAuth refresh HTTP request failed: " + failure->message);
  }
  const auto& reply = std::get<TokenHttpAnswer>(answer);
  if (reply.status < 200 || reply.status > 299) {
    co_return Error("OAuth refresh returned " + status_line(reply.status) + ": " + reply.body +
                    " \u2014 run `tavik` and `/login` to re-authenticate");
  }
  auto response = json::read_text<RefreshResponse>(reply.body);
  if (!response) {
    co_return Error("failed to parse OAuth refresh response: " +
                    config::hide_quoted_values(response.error().message()));
  }
  OpenAIOAuthTokens tokens;
  tokens.access_token = std::move(response->access_token);
  tokens.refresh_token = response->refresh_token ? std::move(response->refresh_token) : std::move(refresh_token);
  if (response->expires_in) tokens.expires_at = expiry_after(now_unix_ms(), *response->expires_in);

  auto stored =
      co_await async::blocking([dir, tokens]() -> Status { return config::write_credentials_locked(dir, tokens); });
  if (!stored) co_return std::move(stored).error();
  const std::string expires = tokens.expires_at ? std::to_string(*tokens.expires_at) : "none";
  log::info(kTarget, "tavik-cli: refreshed OpenAI OAuth access token", {{"expires_at_ms", expires}});
  co_return tokens;
}

// Runs detached from every caller so that a refresh, once sent, is always stored.
async::Task<void> run_flight(std::filesystem::path dir, std::string refresh_token, TokenEndpoint endpoint,
                             std::string key, std::shared_ptr<Flight> flight) {
  FlightCompletion completion(std::move(key), std::move(flight));
  try {
    completion.set(co_await refresh_under_lock(std::move(dir), std::move(refresh_token), std::move(endpoint)));
  } catch (const std::exception& e) {
    completion.set(Error(std::string("the OAuth token refresh failed unexpectedly: ") + e.what()));
  }
}

}  // namespace

async::Task<Result<OpenAIOAuthTokens>> refresh_openai_oauth_token(std::filesystem::path config_dir,
                                                                  std::string refresh_token, TokenEndpoint endpoint) {
  if (refresh_token.empty()) {
    co_return Error("tavik OpenAI OAuth refresh token is empty \u2014 run `tavik` and `/login`");
  }
  const std::string key = flight_key(config_dir);
  std::shared_ptr<Flight> flight;
  bool lead = false;
  {
    std::lock_guard lock(registry().mutex);
    auto& slot = registry().flights[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      lead = true;
    }
    flight = slot;
  }
  if (lead) {
    async::spawn(run_flight(std::move(config_dir), std::move(refresh_token), std::move(endpoint), key, flight))
        .detach();
  }
  for (;;) {
    const auto seen = flight->done.epoch();
    {
      std::lock_guard lock(flight->mutex);
      if (flight->outcome) co_return *flight->outcome;
    }
    co_await flight->done.wait(seen);
  }
}

}  // namespace tavik::oauth
