// The session's worker router with its provider factory, over a real config.json naming two
// custom providers, each served by its own scripted model server on loopback.
#include "engine/wiring/worker_router.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "config/credentials.hpp"
#include "oauth/expiry.hpp"
#include "oauth/token_server.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace ts = tavik::testing;
namespace wiring = tavik::engine::wiring;
namespace routing = tavik::coordinator::routing;
using nlohmann::json;

class WorkerRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    first_.set_fallback(ts::text_response("from first"));
    second_.set_fallback(ts::text_response("from second"));
    json config = {{"activeCustomProvider", "first"},
                   {"customProviders",
                    {{{"name", "first"},
                      {"format", "riradidud"},
                      {"baseUrl", first_.base_url()},
                      {"apiKey", "sk-first"},
                      {"model", "first-model"}},
                     {{"name", "second"},
                      {"format", "riradidud"},
                      {"baseUrl", second_.base_url()},
                      // Resolved as the session resolves its own key: from the environment.
                      {"apiKey", "${TAVIK_TEST_SECOND_KEY}"},
                      {"model", "second-model"},
                      {"modelProfiles", {{"small", "second-mini"}}}}}}};
    std::ofstream(dir_.path() / "config.json") << config.dump(2);
    auto built = rt_.block_on(wiring::build_provider_in(dir_.path(), {}));
    ASSERT_TRUE(built) << built.error().message();
    session_ = std::move(*built);
  }

  wiring::SessionProviderFactory factory() const {
    return wiring::SessionProviderFactory(session_.runtime_config, session_.fast_mode_cell, dir_.path());
  }

  // The text a client's answer to one request carries.
  std::string ask(const std::shared_ptr<api::ModelClient>& client, const std::string& model) {
    auto answer = rt_.block_on(client->complete(api::user_text_request(model, "hello")));
    if (!answer) return "error: " + answer.error().display();
    return api::provider::message_text(*answer);
  }

  ts::ScopedEnv key_{"TAVIK_TEST_SECOND_KEY", "sk-second"};
  ts::ScopedEnv no_env_key_{"RIRADIDUD_API_KEY", std::nullopt};
  ts::TempDir dir_{"tavik-worker-router"};
  ts::ModelServer first_;
  ts::ModelServer second_;
  async::Runtime rt_;
  wiring::BuiltProvider session_;
};

TEST_F(WorkerRouter, TheFactoryAnswersWithTheSessionsClientOrBuildsTheNamedProvider) {
  const auto f = factory();
  struct Row {
    const char* name;
    std::optional<std::string> asked;
    std::string provider, model;
    bool session_client;
  };
  const Row rows[] = {
      {"no name", std::nullopt, "first", "first-model", true},
      {"an empty name", "", "first", "first-model", true},
      {"blanks only", " \t\u3000", "first", "first-model", true},
      {"another custom provider, blanks around it", "  second\t", "second", "second-model", false},
      {"the session's own custom provider builds afresh", "first", "first", "first-model", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = rt_.block_on(f.provider_for(row.asked));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->provider, row.provider);
    EXPECT_EQ(got->model, row.model);
    EXPECT_EQ(got->client == session_.client, row.session_client);
  }

  // The built client talks to its own provider with that provider's resolved key.
  auto second = rt_.block_on(f.provider_for("second"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->model_profiles.at("small").model, "second-mini");
  EXPECT_EQ(ask(second->client, second->model), "from second");
  ASSERT_EQ(second_.requests().size(), 1u);
  EXPECT_EQ(second_.requests()[0].header("x-api-key"), "sk-second");
  EXPECT_EQ(json::parse(second_.requests()[0].body)["model"], "second-model");
  EXPECT_TRUE(first_.requests().empty());

  // Two workers naming one provider get two clients.
  auto again = rt_.block_on(f.provider_for("second"));
  ASSERT_TRUE(again);
  EXPECT_NE(again->client, second->client);
}

TEST_F(WorkerRouter, AProviderOnTheStoredSignInIsRefreshedBeforeTheWorkersFirstRequest) {
  namespace to = tavik::oauth::testing;
  const std::string first_refresh = to::fake_token("refresh");
  to::RotatingTokenServer tokens(first_refresh);
  ASSERT_TRUE(tavik::config::write_credentials(
      dir_.path(), tavik::config::OpenAIOAuthTokens{to::fake_token("access"), first_refresh,
                                                    tavik::oauth::now_unix_ms() + 60'000}));  // one minute left
  json config = json::parse(std::ifstream(dir_.path() / "config.json"));
  config["customProviders"].push_back({{"name", "chatgpt"},
                                       {"format", "openai-responses"},
                                       {"baseUrl", second_.base_url() + "/v1"},
                                       {"apiKey", "$OPENAI_OAUTH_TOKEN"},
                                       {"model", "gpt-5.4"}});
  std::ofstream(dir_.path() / "config.json") << config.dump();
  tavik::oauth::TokenEndpoint endpoint;
  endpoint.url = tokens.url();
  wiring::SessionProviderFactory f(session_.runtime_config, session_.fast_mode_cell, dir_.path(), endpoint);

  auto got = rt_.block_on(f.provider_for("chatgpt"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(tokens.refreshes(), 1);
  EXPECT_EQ(ask(got->client, got->model), "from second");
  ASSERT_EQ(second_.requests().size(), 1u);
  EXPECT_EQ(second_.requests()[0].header("Authorization"), "Bearer " + tokens.last_access_token());
}

TEST_F(WorkerRouter, AProviderNobodyConfiguredFailsAsTheProviderOptionWould) {
  const auto f = factory();
  auto missing = rt_.block_on(f.provider_for(" elsewhere "));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "tavik config.json has no customProviders[] entry named `elsewhere` — available: [first, second]; run "
            "`tavik` to re-register or pass a valid --provider value");
  // The session's client kind is no entry of config.json either: it is built, and fails, alike.
  auto kind = rt_.block_on(f.provider_for("Riradidud"));
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message(),
            "tavik config.json has no customProviders[] entry named `Riradidud` — available: [first, second]; run "
            "`tavik` to re-register or pass a valid --provider value");

  // Other failures of the build come through as the build words them.
  json config = json::parse(std::ifstream(dir_.path() / "config.json"));
  config["customProviders"][1]["format"] = "smoke-signals";
  std::ofstream(dir_.path() / "config.json") << config.dump();
  auto broken = rt_.block_on(f.provider_for("second"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "unknown provider format `smoke-signals` in tavik config.json (supported: openai, openai-responses, riradidud)");
  EXPECT_EQ(broken.error().message().find("sk-"), std::string::npos);
}

TEST_F(WorkerRouter, AModelSwitchOfTheSessionReachesARouterBuiltBefore) {
  auto router = wiring::build_worker_router(session_.runtime_config, session_.fast_mode_cell, {}, dir_.path());
  // No agents.json: no routes, and a request naming nothing runs on the session's client.
  EXPECT_TRUE(router->routing().agents.empty() && router->routing().categories.empty() &&
              router->routing().aliases.empty());
  auto before = rt_.block_on(router->route({}));
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(before->model, "first-model");
  EXPECT_EQ(before->client, session_.client);

  auto switched = wiring::runtime_model::read_config(*session_.runtime_config);
  switched.model = "first-bigger";
  wiring::runtime_model::replace_config(*session_.runtime_config, std::move(switched));
  auto after = rt_.block_on(router->route({}));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->provider, "first");
  EXPECT_EQ(after->model, "first-bigger");
}

TEST_F(WorkerRouter, RoutesPickTheProviderTheModelAndTheProfileOfTheServingProvider) {
  routing::SubAgentRoutes routes;
  routes.agents["reviewer"] = routing::SubAgentRoute{"second", "second-large", std::nullopt, std::nullopt};
  routes.categories["quick"] = routing::SubAgentRoute{"second", std::nullopt, "small", std::nullopt};
  auto router = wiring::build_worker_router(session_.runtime_config, session_.fast_mode_cell, routes, dir_.path());

  struct Row {
    const char* name;
    routing::ModelRouteRequest request;
    std::string provider, model;
  };
  const Row rows[] = {
      {"the agent type's route names the provider and model", {.agent_type = "Reviewer"}, "second", "second-large"},
      {"the category's route takes its profile from the serving provider", {.category = "quick"}, "second",
       "second-mini"},
      {"a provider prefix on the model selects the provider", {.model = "second/second-custom"}, "second",
       "second-custom"},
      {"the request's provider without a model: its default", {.provider = "second"}, "second", "second-model"},
      {"a hinted profile the serving provider lacks is dropped", {.model_profile_hint = "reviewer"}, "first",
       "first-model"},
      {"a hinted profile the serving provider has is taken", {.provider = "second", .model_profile_hint = "small"},
       "second", "second-mini"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = rt_.block_on(router->route(row.request));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->provider, row.provider);
    EXPECT_EQ(got->model, row.model);
    EXPECT_EQ(got->client == session_.client, row.provider == "first");
  }

  auto unknown = rt_.block_on(router->route({.provider = "second", .model_profile = "gigantic"}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown modelProfile `gigantic` for provider `second` (available: [small])");
}

TEST(WorkerRouterFastMode, AFreshClientStartsWithTheSessionsFastModeWhereItsEndpointHonoursIt) {
  struct Row {
    const char* name;
    bool applies, session_on, build_value, want;
  };
  const Row rows[] = {
      {"honoured, session on", true, true, false, true},
      {"honoured, session off", true, false, true, false},
      {"not honoured: the build's value stays", false, true, false, false},
      {"not honoured, build on", false, false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto session = std::make_shared<std::atomic<bool>>(row.session_on);
    wiring::BuiltProvider fresh;
    fresh.fast_mode_applies = row.applies;
    fresh.fast_mode_cell = std::make_shared<std::atomic<bool>>(row.build_value);
    wiring::carry_fast_mode(session, fresh);
    EXPECT_EQ(fresh.fast_mode_cell->load(), row.want);
    // Copied once: the session's later switch does not reach the worker's client.
    session->store(!row.session_on);
    EXPECT_EQ(fresh.fast_mode_cell->load(), row.want);
  }
}

}  // namespace
