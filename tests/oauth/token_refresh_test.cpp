#include "oauth/token_refresh.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "oauth/expiry.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "scratch_dir.hpp"
#include "token_server.hpp"

namespace tavik::oauth {
namespace {

using config::OpenAIOAuthTokens;
using tavik::testing::HttpServer;
using tavik::testing::Reply;
using testing::answer;
using testing::fake_token;
using testing::RotatingTokenServer;
using testing::ScratchConfigDir;

TokenEndpoint endpoint_at(std::string url) {
  TokenEndpoint e;
  e.url = std::move(url);
  return e;
}

void store(const ScratchConfigDir& dir, const OpenAIOAuthTokens& tokens) {
  ASSERT_TRUE(config::write_credentials(dir.path(), tokens));
}

OpenAIOAuthTokens stored(const ScratchConfigDir& dir) {
  auto creds = config::read_credentials(dir.path());
  EXPECT_TRUE(creds) << creds.error().message();
  return creds && creds->openai_oauth ? *creds->openai_oauth : OpenAIOAuthTokens{};
}

Result<OpenAIOAuthTokens> refresh(const ScratchConfigDir& dir, std::string token, TokenEndpoint endpoint) {
  async::Runtime rt;
  return rt.block_on(refresh_openai_oauth_token(dir.path(), std::move(token), std::move(endpoint)));
}

TEST(TokenRefresh, StoresTheRotatedTokensAndKeepsTheFilesOtherKeys) {
  ScratchConfigDir dir;
  const std::string first = fake_token("refresh");
  RotatingTokenServer server(first);
  dir.write(".credentials.json", R"({"openaiOAuth": {"accessToken": "old", "refreshToken": ")" + first +
                                     R"(", "expiresAt": 1}, "other": {"kept": true}})");
  const std::uint64_t before = now_unix_ms();
  auto r = refresh(dir, first, endpoint_at(server.url()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->access_token, server.last_access_token());
  EXPECT_EQ(r->refresh_token, std::optional<std::string>(server.current_refresh_token()));
  ASSERT_TRUE(r->expires_at);
  EXPECT_GE(*r->expires_at, before + 3'600'000);
  EXPECT_LE(*r->expires_at, now_unix_ms() + 3'600'000);
  EXPECT_EQ(stored(dir), *r);
  EXPECT_EQ(json::parse(dir.read(".credentials.json"))->at("other"), json::Value::parse(R"({"kept": true})"));

  const auto requests = server.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), std::optional<std::string>("application/x-www-form-urlencoded"));
  EXPECT_EQ(requests[0].body,
            "grant_type=refresh_token&refresh_token=" + first + "&client_id=" + std::string(kClientId));
}

TEST(TokenRefresh, AnswerWithoutRefreshTokenOrLifetimeKeepsTheSentTokenAndNoExpiry) {
  ScratchConfigDir dir;
  const std::string sent = fake_token("refresh");
  const std::string access = fake_token("access");
  for (const std::string& body :
       {R"({"access_token": ")" + access + R"("})",
        R"({"access_token": ")" + access + R"(", "refresh_token": null, "expires_in": null})"}) {
    HttpServer server(tavik::testing::reply(answer(200, body)));
    auto r = refresh(dir, sent, endpoint_at(server.url("/oauth/token")));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (OpenAIOAuthTokens{access, sent, std::nullopt}));
    EXPECT_EQ(stored(dir), *r);
  }
}

TEST(TokenRefresh, FailuresLeaveTheStoreAsItWasAndNameTheFix) {
  struct Case {
    Reply reply;
    std::string expected;
  };
  const std::string refused = R"({"error":"invalid_grant"})";
  const Case cases[] = {
      {answer(400, refused),
       "OAuth refresh returned 400 Bad Request: " + refused + " \u2014 run `tavik` and `/login` to re-authenticate"},
      {answer(502, "upstream down"),
       "OAuth refresh returned 502 Bad Gateway: upstream down \u2014 run `tavik` and `/login` to re-authenticate"},
      {answer(200, "<html>not json</html>"), "failed to parse OAuth refresh response: expected value"},
      {answer(200, R"({"access_token": "a", "access_token": "b"})"),
       "failed to parse OAuth refresh response: duplicate field `access_token`"},
      {answer(200, R"({"refresh_token": "r"})"),
       "failed to parse OAuth refresh response: missing field `access_token`"},
  };
  const OpenAIOAuthTokens original{fake_token("access"), fake_token("refresh"), 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScratchConfigDir dir;
    store(dir, original);
    const std::string before = dir.read(".credentials.json");
    HttpServer server(tavik::testing::reply(c.reply));
    auto r = refresh(dir, *original.refresh_token, endpoint_at(server.url("/oauth/token")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(c.expected, 0), 0u) << r.error().message();
    EXPECT_EQ(r.error().message().find(*original.refresh_token), std::string::npos);
    EXPECT_EQ(dir.read(".credentials.json"), before);
  }
}

TEST(TokenRefresh, MistypedAnswerValuesAreNotQuotedBack) {
  ScratchConfigDir dir;
  const std::string secret = fake_token("access");
  HttpServer server(tavik::testing::reply(answer(200, R"({"access_token": "a", "expires_in": ")" + secret + "\"}")));
  auto r = refresh(dir, fake_token("refresh"), endpoint_at(server.url("/oauth/token")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find(secret), std::string::npos) << r.error().message();
}

TEST(TokenRefresh, NothingIsSentForAnEmptyTokenOrAnUnreadableStore) {
  ScratchConfigDir dir;
  RotatingTokenServer server(fake_token("refresh"));
  auto empty = refresh(dir, "", endpoint_at(server.url()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "tavik OpenAI OAuth refresh token is empty \u2014 run `tavik` and `/login`");

  // A refresh whose answer could not be stored would burn the rotated token: it is not sent.
  dir.write(".credentials.json", "{broken");
  auto corrupt = refresh(dir, server.current_refresh_token(), endpoint_at(server.url()));
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message().rfind("failed to parse tavik credentials at ", 0), 0u);
  EXPECT_TRUE(server.server().requests().empty());
  EXPECT_EQ(dir.read(".credentials.json"), "{broken");
}

TEST(TokenRefresh, UnreachableEndpointIsARequestFailure) {
  ScratchConfigDir dir;
  std::string url;
  {
    HttpServer gone;
    url = gone.url("/oauth/token");
  }
  auto r = refresh(dir, fake_token("refresh"), endpoint_at(url));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("OAuth refresh HTTP request failed: ", 0), 0u) << r.error().message();
}

TEST(TokenRefresh, ConcurrentRefreshesShareOneNetworkExchange) {
  ScratchConfigDir dir;
  const std::string first = fake_token("refresh");
  // The answer is held back so that every caller arrives while the first refresh is in flight.
  RotatingTokenServer server(first, std::chrono::milliseconds(300));
  store(dir, OpenAIOAuthTokens{fake_token("access"), first, 1});

  async::Runtime rt;
  auto results = rt.block_on([](std::filesystem::path path, std::string token,
                                TokenEndpoint endpoint) -> async::Task<std::vector<Result<OpenAIOAuthTokens>>> {
    std::vector<async::JoinHandle<Result<OpenAIOAuthTokens>>> calls;
    for (int i = 0; i < 6; ++i) calls.push_back(async::spawn(refresh_openai_oauth_token(path, token, endpoint)));
    std::vector<Result<OpenAIOAuthTokens>> out;
    for (auto& call : calls) out.push_back((co_await call.join()).get());
    co_return out;
  }(dir.path(), first, endpoint_at(server.url())));

  EXPECT_EQ(server.refreshes(), 1);
  EXPECT_EQ(server.refused(), 0);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->access_token, server.last_access_token());
  }
  EXPECT_EQ(stored(dir).refresh_token, std::optional<std::string>(server.current_refresh_token()));
}

TEST(TokenRefresh, AStaleTokenDefersToWhatAnotherRefreshStored) {
  ScratchConfigDir dir;
  const std::string first = fake_token("refresh");
  RotatingTokenServer server(first);
  store(dir, OpenAIOAuthTokens{fake_token("access"), first, 1});
  // Another process refreshed: the store holds the rotated token and a fresh access token.
  auto winner = refresh(dir, first, endpoint_at(server.url()));
  ASSERT_TRUE(winner);
  auto late = refresh(dir, first, endpoint_at(server.url()));
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_EQ(*late, *winner);
  EXPECT_EQ(server.refreshes(), 1);
  EXPECT_EQ(server.refused(), 0);

  // Once that access token is due, the stale caller refreshes with the stored token, not its own.
  OpenAIOAuthTokens due = stored(dir);
  due.expires_at = now_unix_ms();
  store(dir, due);
  auto again = refresh(dir, first, endpoint_at(server.url()));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(server.refreshes(), 2);
  EXPECT_EQ(server.refused(), 0);
  EXPECT_EQ(stored(dir).refresh_token, std::optional<std::string>(server.current_refresh_token()));
}

TEST(TokenRefresh, WaitsForAnotherWriterOfTheStoreAndUsesWhatItWrote) {
  ScratchConfigDir dir;
  const std::string first = fake_token("refresh");
  RotatingTokenServer server(first);
  store(dir, OpenAIOAuthTokens{fake_token("access"), first, 1});
  // Another process holds the credentials lock while it refreshes and stores its result.
  const OpenAIOAuthTokens theirs{fake_token("access"), fake_token("refresh"), now_unix_ms() + 3'600'000};
  std::promise<void> locked;
  std::thread other([&] {
    auto lock = config::lock_credentials(dir.path());
    ASSERT_TRUE(lock);
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(config::write_credentials_locked(dir.path(), theirs));
  });
  locked.get_future().wait();
  auto r = refresh(dir, first, endpoint_at(server.url()));
  other.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, theirs);
  EXPECT_TRUE(server.server().requests().empty());
}

TEST(TokenRefresh, OverflowingLifetimeStopsAtTheLargestExpiry) {
  ScratchConfigDir dir;
  HttpServer server(tavik::testing::reply(answer(200, R"({"access_token": "a", "expires_in": 18446744073709551615})")));
  auto r = refresh(dir, fake_token("refresh"), endpoint_at(server.url("/oauth/token")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->expires_at, std::optional<std::uint64_t>(18446744073709551615u));
  EXPECT_NE(dir.read(".credentials.json").find("\"expiresAt\": 18446744073709551615"), std::string::npos);
}

}  // namespace
}  // namespace tavik::oauth
