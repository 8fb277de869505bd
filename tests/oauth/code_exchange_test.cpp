#include "oauth/code_exchange.hpp"

#include <gtest/gtest.h>

#include "config/config_document.hpp"
#include "oauth/expiry.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "scratch_dir.hpp"
#include "token_server.hpp"

namespace tavik::oauth {
namespace {

using tavik::testing::HttpServer;
using tavik::testing::Reply;
using testing::answer;
using testing::decode_form;
using testing::fake_token;
using testing::ScratchConfigDir;

ExchangeResult exchange(const ScratchConfigDir& dir, const HttpServer& server, std::string code, std::string verifier) {
  TokenEndpoint endpoint;
  endpoint.url = server.url("/oauth/token");
  async::Runtime rt;
  return rt.block_on(exchange_code_in(dir.path(), std::move(code), std::move(verifier), std::move(endpoint)));
}

std::string error_text(const ExchangeResult& r) {
  const auto* e = std::get_if<OAuthFlowError>(&r);
  return e ? e->message() : "ok";
}

class CodeExchange : public ::testing::Test {
 protected:
  std::string access = fake_token("access");
  std::string refresh = fake_token("refresh");
  std::string code = fake_token("code");
  std::string verifier = fake_token("verifier");
  std::string success_body() const {
    return R"({"access_token": ")" + access + R"(", "refresh_token": ")" + refresh +
           R"(", "id_token": "x.y.z", "expires_in": 3600, "scope": "openid"})";
  }
};

TEST_F(CodeExchange, StoresTokensAndMakesTheOpenAIProviderActive) {
  ScratchConfigDir dir;
  HttpServer server(tavik::testing::reply(answer(200, success_body())));
  const std::uint64_t before = now_unix_ms();
  auto r = exchange(dir, server, code, verifier);
  ASSERT_TRUE(std::holds_alternative<config::OpenAIOAuthTokens>(r)) << error_text(r);
  const auto& tokens = std::get<config::OpenAIOAuthTokens>(r);
  EXPECT_EQ(tokens.access_token, access);
  EXPECT_EQ(tokens.refresh_token, std::optional<std::string>(refresh));
  ASSERT_TRUE(tokens.expires_at);
  EXPECT_GE(*tokens.expires_at, before + 3'600'000);

  const auto form = decode_form(server.requests().at(0).body);
  EXPECT_EQ(server.requests().at(0).body.rfind("grant_type=authorization_code&code=", 0), 0u);
  EXPECT_EQ(form.at("code"), code);
  EXPECT_EQ(form.at("code_verifier"), verifier);
  EXPECT_EQ(form.at("redirect_uri"), std::string(kRedirectUri));
  EXPECT_EQ(form.at("client_id"), std::string(kClientId));

  auto creds = config::read_credentials(dir.path());
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->openai_oauth, std::optional<config::OpenAIOAuthTokens>(tokens));
  EXPECT_EQ(dir.read("config.json"),
            "{\n  \"activeCustomProvider\": \"openai\",\n  \"customProviders\": [\n    {\n      \"name\": \"openai\",\n"
            "      \"format\": \"openai-responses\",\n      \"baseUrl\": "
            "\"https://chatgpt.com/backend-api/codex/responses\",\n"
            "      \"apiKey\": \"$OPENAI_OAUTH_TOKEN\",\n      \"model\": \"gpt-5.4\",\n      \"models\": [\n"
            "        \"gpt-5.4\"\n      ]\n    }\n  ]\n}");
}

TEST_F(CodeExchange, UpdatesAnExistingOpenAIEntryInPlace) {
  ScratchConfigDir dir;
  dir.write("config.json", R"({"activeCustomProvider": "ds", "theme": "dark", "customProviders": [
    {"name": "OpenAI", "baseUrl": "https://a", "apiKey": "k", "model": "m"},
    {"name": "openai", "format": "openai", "baseUrl": "https://b", "apiKey": "$OPENAI_API_KEY", "model": "gpt-4o",
     "models": {"gpt-4o": {}}, "options": {"headers": {"X-Team": "t"}}},
    {"name": "ds", "baseUrl": "https://c", "apiKey": "k", "model": "m"}]})");
  HttpServer server(tavik::testing::reply(answer(200, success_body())));
  auto r = exchange(dir, server, code, verifier);
  ASSERT_TRUE(std::holds_alternative<config::OpenAIOAuthTokens>(r)) << error_text(r);
  auto config = config::read_config_document(dir.path());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->active_custom_provider, std::optional<std::string>("openai"));
  ASSERT_EQ(config->custom_providers.size(), 3u);
  EXPECT_EQ(config->custom_providers[0].base_url, "https://a");
  const auto& entry = config->custom_providers[1];
  EXPECT_EQ(entry.format, std::optional<std::string>("openai-responses"));
  EXPECT_EQ(entry.base_url, "https://chatgpt.com/backend-api/codex/responses");
  EXPECT_EQ(entry.api_key, "$OPENAI_OAUTH_TOKEN");
  EXPECT_EQ(entry.model, "gpt-5.4");
  EXPECT_TRUE(config::custom_provider_find_model(entry.models, "gpt-4o"));
  EXPECT_TRUE(config::custom_provider_find_model(entry.models, "gpt-5.4"));
  EXPECT_EQ(entry.options.headers, json::Value::parse(R"({"X-Team": "t"})"));
  EXPECT_EQ(config->rest.value("theme", ""), "dark");
}

TEST_F(CodeExchange, EndpointFailuresStoreNothing) {
  struct Case {
    Reply reply;
    std::string expected;
  };
  const std::string refused = R"({"error":"invalid_grant"})";
  const Case cases[] = {
      {answer(400, refused), "token exchange failed: OpenAI /oauth/token returned 400 Bad Request: " + refused},
      {answer(500, ""), "token exchange failed: OpenAI /oauth/token returned 500 Internal Server Error: "},
      {answer(200, "not json"), "token exchange failed: parse response: NotAnObject"},
      {answer(200, R"({"access_token": "a"})"), "token exchange failed: parse response: MissingExpiresIn"},
  };
  for (const Case& c : cases) {
    ScratchConfigDir dir;
    HttpServer server(tavik::testing::reply(c.reply));
    auto r = exchange(dir, server, code, verifier);
    EXPECT_EQ(error_text(r), c.expected);
    EXPECT_FALSE(std::filesystem::exists(dir.file(".credentials.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("config.json")));
  }
}

TEST_F(CodeExchange, ADamagedConfigKeepsTheStoredTokensAndSaysWhy) {
  ScratchConfigDir dir;
  dir.write("config.json", "{oops");
  HttpServer server(tavik::testing::reply(answer(200, success_body())));
  auto r = exchange(dir, server, code, verifier);
  const std::string message = error_text(r);
  EXPECT_EQ(message.rfind("failed to persist credentials: failed to parse config at ", 0), 0u) << message;
  EXPECT_EQ(message.find(access), std::string::npos);
  EXPECT_EQ(dir.read("config.json"), "{oops");
  auto creds = config::read_credentials(dir.path());
  ASSERT_TRUE(creds && creds->openai_oauth);
  EXPECT_EQ(creds->openai_oauth->access_token, access);
}

}  // namespace
}  // namespace tavik::oauth
