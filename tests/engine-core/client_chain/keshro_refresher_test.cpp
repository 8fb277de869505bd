#include "engine-core/client_chain/keshro_refresher.hpp"
#include "engine-core/client_chain/client_chain.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "config/credentials.hpp"
#include "oauth/expiry.hpp"
#include "oauth/scratch_dir.hpp"
#include "oauth/token_server.hpp"
#include "api/client.hpp"
#include "api/responses/provider.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::engine::wiring {
namespace {

using config::OpenAIOAuthTokens;
using oauth::testing::fake_token;
using oauth::testing::RotatingTokenServer;
using oauth::testing::ScratchConfigDir;

class Refresher : public ::testing::Test {
 protected:
  std::string first = fake_token("refresh");
  RotatingTokenServer server{first};
  ScratchConfigDir dir;

  std::shared_ptr<KeshroRefresher> make(std::optional<std::string> remembered) {
    oauth::TokenEndpoint endpoint;
    endpoint.url = server.url();
    return std::make_shared<KeshroRefresher>(dir.path(), std::move(remembered), endpoint);
  }
  void store(std::string access, std::optional<std::string> refresh, std::optional<std::uint64_t> expires_at) {
    ASSERT_TRUE(
        config::write_credentials(dir.path(), OpenAIOAuthTokens{std::move(access), std::move(refresh), expires_at}));
  }
  OpenAIOAuthTokens stored() {
    auto creds = config::read_credentials(dir.path());
    EXPECT_TRUE(creds && creds->openai_oauth);
    return creds && creds->openai_oauth ? *creds->openai_oauth : OpenAIOAuthTokens{};
  }
  static Result<std::string> run(const std::shared_ptr<KeshroRefresher>& refresher) {
    async::Runtime rt;
    return rt.block_on(refresher->refresh());
  }
};

TEST_F(Refresher, AStoredTokenWithMoreThanFiveMinutesLeftIsUsedWithoutTheNetwork) {
  const std::string access = fake_token("access");
  store(access, first, oauth::now_unix_ms() + 600'000);
  auto r = run(make(std::nullopt));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, access);
  EXPECT_TRUE(server.server().requests().empty());
}

TEST_F(Refresher, ATokenThatIsDueEmptyOrWithoutExpiryIsRefreshedWithTheStoredRefreshToken) {
  struct Case {
    const char* what;
    std::string access;
    std::optional<std::uint64_t> expires_at;
  };
  const std::uint64_t now = oauth::now_unix_ms();
  const Case cases[] = {
      {"under five minutes left", fake_token("access"), now + 299'000},
      {"expired", fake_token("access"), now - 1},
      {"no expiry", fake_token("access"), std::nullopt},
      {"empty access token", "", now + 10'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string current = server.current_refresh_token();
    store(c.access, current, c.expires_at);
    // The refresher remembers an older token; the stored one wins.
    auto r = run(make(fake_token("stale")));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, server.last_access_token());
    EXPECT_EQ(stored().refresh_token, std::optional<std::string>(server.current_refresh_token()));
  }
  EXPECT_EQ(server.refreshes(), 4);
  EXPECT_EQ(server.refused(), 0);
}

TEST_F(Refresher, WithoutAStoredRefreshTokenTheLastOneSeenIsUsed) {
  // Nothing stored at all: the token the refresher was built with.
  auto refresher = make(first);
  auto r = run(refresher);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, server.last_access_token());

  // The store loses its refresh token: the rotated one the refresher saw last still works.
  store("", std::string(), std::nullopt);
  auto again = run(refresher);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, server.last_access_token());
  EXPECT_EQ(server.refreshes(), 2);
  EXPECT_EQ(server.refused(), 0);
}

TEST_F(Refresher, NoRefreshTokenAnywhereAsksTheUserToSignIn) {
  store("", std::string(), std::nullopt);
  auto r = run(make(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no refresh token stored \u2014 run `tavik` and `/login`");
  EXPECT_TRUE(server.server().requests().empty());
}

TEST_F(Refresher, RefusalsAndUnreadableStoresAreErrorsWithoutTokens) {
  store("", "fake-refresh-revoked", std::nullopt);
  auto refused = run(make(std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("OAuth refresh returned 400 Bad Request: ", 0), 0u)
      << refused.error().message();
  EXPECT_EQ(refused.error().message().find("fake-refresh-revoked"), std::string::npos);

  dir.write(".credentials.json", "{\"openaiOAuth\": 7}");
  auto unreadable = run(make(first));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message().rfind("failed to parse tavik credentials at ", 0), 0u);
}

TEST_F(Refresher, ParallelRefusalsSpendTheRefreshTokenOnce) {
  store(fake_token("access"), first, oauth::now_unix_ms() - 1);
  // The provider and the compactor each hold a refresher of their own over the same store.
  auto provider = make(first);
  auto compactor = make(first);
  async::Runtime rt;
  auto results = rt.block_on([](std::shared_ptr<KeshroRefresher> a,
                                std::shared_ptr<KeshroRefresher> b) -> async::Task<std::vector<Result<std::string>>> {
    std::vector<async::JoinHandle<Result<std::string>>> calls;
    for (int i = 0; i < 4; ++i) {
      calls.push_back(async::spawn(a->refresh()));
      calls.push_back(async::spawn(b->refresh()));
    }
    std::vector<Result<std::string>> out;
    for (auto& call : calls) out.push_back((co_await call.join()).get());
    co_return out;
  }(provider, compactor));
  EXPECT_EQ(server.refreshes(), 1);
  EXPECT_EQ(server.refused(), 0);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, server.last_access_token());
  }
  EXPECT_EQ(stored().refresh_token, std::optional<std::string>(server.current_refresh_token()));
}

TEST_F(Refresher, DescriptionNamesTheDirectoryOnly) {
  auto refresher = make(first);
  EXPECT_EQ(refresher->debug_text(), "KeshroRefresher { config_dir: \"" + dir.path().string() + "\" }");
}

TEST_F(Refresher, ABuildRefreshesADueTokenBeforeFirstUse) {
  const std::uint64_t now = oauth::now_unix_ms();
  auto build = [&](std::string access, std::optional<std::string> refresh, std::optional<std::uint64_t> expires_at) {
    config::ResolvedCustomProvider provider;
    provider.name = "openai";
    provider.api_key = std::move(access);
    provider.oauth = config::CustomProviderOAuth{expires_at, std::move(refresh)};
    oauth::TokenEndpoint endpoint;
    endpoint.url = server.url();
    async::Runtime rt;
    Status st = rt.block_on(refresh_oauth_credential_if_due(provider, dir.path(), endpoint));
    return std::make_pair(std::move(st), std::move(provider));
  };

  // Fresh: used as stored, nothing sent.
  auto [fresh_status, fresh] = build("fake-access-fresh", first, now + 600'000);
  ASSERT_TRUE(fresh_status);
  EXPECT_EQ(fresh.api_key, "fake-access-fresh");
  EXPECT_TRUE(server.server().requests().empty());

  // Due: refreshed, and the build carries the new token and expiry.
  store("fake-access-due", first, now + 300'000);
  auto [due_status, due] = build("fake-access-due", first, now + 300'000);
  ASSERT_TRUE(due_status) << due_status.error().message();
  EXPECT_EQ(due.api_key, server.last_access_token());
  EXPECT_EQ(due.oauth->refresh_token, std::optional<std::string>(server.current_refresh_token()));
  EXPECT_GT(due.oauth->expires_at.value_or(0), now + 3'000'000);

  // No expiry and no refresh token: the user is sent to sign in again.
  auto [missing_status, missing] = build("fake-access", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing_status);
  EXPECT_EQ(missing_status.error().message(),
            "tavik OpenAI OAuth access token is expired and no refresh token is stored \u2014 run `tavik` and `/login` "
            "to re-authenticate");

  // A stored refresh token is tried even when empty: the refresh refuses it, before any request,
  // and the failure names the provider.
  const std::size_t sent = server.server().requests().size();
  auto [empty_status, empty] = build("fake-access", std::string(), now - 1);
  ASSERT_FALSE(empty_status);
  EXPECT_EQ(empty_status.error().message(),
            "preemptive OAuth refresh failed for tavik provider `openai`: tavik OpenAI OAuth refresh token is empty "
            "\u2014 run `tavik` and `/login`");
  EXPECT_EQ(server.server().requests().size(), sent);

  // A refused refresh names the provider.
  store("fake-access", "fake-refresh-revoked", now - 1);
  auto [refused_status, refused] = build("fake-access", "fake-refresh-revoked", now - 1);
  ASSERT_FALSE(refused_status);
  EXPECT_EQ(
      refused_status.error().message().rfind(
          "preemptive OAuth refresh failed for tavik provider `openai`: OAuth refresh returned 400 Bad Request", 0),
      0u)
      << refused_status.error().message();
}

TEST_F(Refresher, AResponsesProviderRefusedByTheBackendRetriesWithTheRefreshedToken) {
  namespace rs = api::openai_responses;
  const std::string expired = fake_token("access");
  store(expired, first, oauth::now_unix_ms() - 1);
  tavik::testing::ModelServer backend(
      {tavik::testing::error_response(401, "token expired"), tavik::testing::text_response("welcome back")});
  rs::ResponsesProviderOptions options;
  options.base_url = backend.base_url() + "/v1";
  options.api_key = expired;
  auto [provider, http] = rs::build_provider(std::move(options));
  provider->set_token_refresher(make(first));
  auto client = std::make_shared<api::ProviderAdapter>(provider, http);

  async::Runtime rt;
  auto answer = rt.block_on(client->complete(api::user_text_request("gpt-5.4", "hi")));
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(api::provider::message_text(*answer), "welcome back");
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + expired);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + server.last_access_token());
  EXPECT_EQ(server.refreshes(), 1);
  EXPECT_EQ(stored().refresh_token, std::optional<std::string>(server.current_refresh_token()));
}

TEST_F(Refresher, ABuiltChainSendsARefreshedTokenOnItsFirstRequest) {
  const std::string due = fake_token("access");
  store(due, first, oauth::now_unix_ms() + 60'000);  // one minute left
  tavik::testing::ModelServer backend({tavik::testing::text_response("fresh start")});
  dir.write("config.json", R"({"activeCustomProvider":"chatgpt","customProviders":[{"name":"chatgpt",)"
                           R"("format":"openai-responses","baseUrl":")" +
                               backend.base_url() + R"(/v1","apiKey":"$OPENAI_OAUTH_TOKEN","model":"gpt-5.4"}]})");
  oauth::TokenEndpoint endpoint;
  endpoint.url = server.url();
  async::Runtime rt;
  auto built = rt.block_on(build_provider_in(dir.path(), {}, endpoint));
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(server.refreshes(), 1);
  EXPECT_TRUE(backend.requests().empty());  // refreshed while building, before any request

  auto answer = rt.block_on(built->client->complete(api::user_text_request(built->model, "hi")));
  ASSERT_TRUE(answer) << answer.error().display();
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + server.last_access_token());
  EXPECT_EQ(server.refreshes(), 1);
  EXPECT_EQ(stored().access_token, server.last_access_token());

  // A fresh stored token builds without the network; a refused refresh fails the build by name.
  auto again = rt.block_on(build_provider_in(dir.path(), {}, endpoint));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(server.refreshes(), 1);
  store(due, "fake-refresh-revoked", oauth::now_unix_ms() - 1);
  auto refused = rt.block_on(build_provider_in(dir.path(), {}, endpoint));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("preemptive OAuth refresh failed for tavik provider `chatgpt`: ", 0), 0u)
      << refused.error().message();
}

TEST(OAuthRefresherFor, OnlyProvidersOnTheStoredSignInGetOne) {
  config::ResolvedCustomProvider keyed;
  keyed.api_key = "$OPENAI_API_KEY";
  EXPECT_EQ(oauth_refresher_for(keyed, "/cfg"), nullptr);
  config::ResolvedCustomProvider signed_in;
  signed_in.oauth = config::CustomProviderOAuth{std::nullopt, std::string("fake-refresh")};
  EXPECT_NE(oauth_refresher_for(signed_in, "/cfg"), nullptr);
}

}  // namespace
}  // namespace tavik::engine::wiring
