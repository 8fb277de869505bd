// The router's own rules, over a factory that answers from a table: whatever provider the
// factory hands back must be the one the request selected, and its failures pass unchanged.
#include "coordinator/model_router.hpp"

#include <gtest/gtest.h>

#include <map>

#include "api/client.hpp"
#include "platform/async/runtime.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator::routing;

class NamedClient final : public api::ModelClient {
 public:
  explicit NamedClient(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  async::Task<api::ModelResult<api::ModelStream>> stream(api::ModelRequest) const override {
    co_return api::ModelClientError::other("not for sending");
  }
  std::shared_ptr<api::ModelClient> fork_session() const override { return nullptr; }
  std::shared_ptr<api::ModelClient> with_prompt_cache_key(std::optional<std::string>) const override { return nullptr; }
  std::shared_ptr<api::PruneState> prune_state() const override { return nullptr; }
  bool uses_chatgpt_backend() const override { return false; }
  bool request_scoped_transient_context() const override { return false; }
  bool supports_forced_tool_choice() const override { return false; }
  void reset_session_state() const override {}
  void close_connection() const override {}
  void invalidate_previous_response() const override {}

 private:
  std::string name_;
};

// Answers each asked name (none: "") from its table; a missing name fails with "no <name>".
class TableFactory final : public WorkerProviderFactory {
 public:
  std::map<std::string, WorkerProvider> answers;
  // Mutable because provider_for is const. The name is recorded before the lookup, so failed
  // lookups are listed too.
  mutable std::vector<std::string> asked;
  async::Task<Result<WorkerProvider>> provider_for(std::optional<std::string> name) const override {
    asked.push_back(name.value_or("<none>"));
    auto it = answers.find(name.value_or(""));
    if (it == answers.end()) co_return Error("no " + name.value_or(""));
    co_return it->second;
  }
};

TEST(ResolverModelRouter, ServesThePickedProviderAndRefusesAnotherAnswer) {
  auto factory = std::make_shared<TableFactory>();
  auto own = std::make_shared<NamedClient>("riradidud");
  auto proxy = std::make_shared<NamedClient>("openai-compatible");
  factory->answers[""] = WorkerProvider{"env", "own-model", own, {}};
  factory->answers["proxy"] = WorkerProvider{"proxy", "proxy-model", proxy, {{"small", {"proxy-mini", "low"}}}};
  // The key and the provider's own name differ on purpose, to trigger the router's check of what
  // the factory returned.
  factory->answers["odd"] = WorkerProvider{"somebody-else", "m", own, {}};
  ResolverModelRouter router(factory);
  SubAgentRoutes routes;
  // The route names a provider and a profile but no model, so the model has to come from that
  // provider's role table.
  routes.agents["scout"] = SubAgentRoute{"proxy", std::nullopt, "small", std::nullopt};
  router.set_routing(routes);
  async::Runtime rt;

  // With no route and no provider in the request, the factory is asked without a name. The
  // provider's default model is used, and the requested effort passes through.
  auto plain = rt.block_on(router.route({.reasoning_effort = ReasoningEffort::High}));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->provider, "env");
  EXPECT_EQ(plain->model, "own-model");
  EXPECT_EQ(plain->client, own);
  EXPECT_EQ(plain->reasoning_effort, ReasoningEffort::High);

  // The agent type leads to the route, the route to "proxy", and its profile "small" to the entry
  // with proxy-mini and low. The provider's default, proxy-model, is therefore not used.
  auto scout = rt.block_on(router.route({.agent_type = "scout"}));
  ASSERT_TRUE(scout) << scout.error().message();
  EXPECT_EQ(scout->provider, "proxy");
  EXPECT_EQ(scout->model, "proxy-mini");
  EXPECT_EQ(scout->client, proxy);
  EXPECT_EQ(scout->reasoning_effort, ReasoningEffort::Low);

  auto odd = rt.block_on(router.route({.provider = "odd"}));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(),
            "sub-agent requested provider `odd`, but resolver returned provider `somebody-else` (client `riradidud`)");
  // No provider is given, so the part before the slash, "nowhere", becomes the provider to ask
  // for. The factory's error comes back word for word, with nothing added by the router.
  auto failed = rt.block_on(router.route({.model = "nowhere/model-x"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no nowhere");
  // Four route calls make exactly four lookups in the same order: nothing is asked twice, and a
  // failure is not followed by a try with another provider.
  EXPECT_EQ(factory->asked, (std::vector<std::string>{"<none>", "proxy", "odd", "nowhere"}));
}

}  // namespace
