/*
 * Checks how a sub-agent's request is turned into a model name and a reasoning effort, without any
 * network or runtime. The small rules come first: reading effort words, splitting a provider off a
 * model name, and finding a profile in a role table with its fallbacks. DefaultModelRouter then
 * combines them: a route for the agent type, the category or a model alias is applied, the
 * provider is checked against the only one available, and the session's model fills the gap when
 * nothing else names one. The larger tests are tables of requests with expected results, so a new
 * rule usually means a new row.
 */
#include "coordinator/model_routing.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavik;
using namespace tavik::coordinator::routing;
using std::nullopt;
using Opt = std::optional<std::string>;

SubAgentRoute route(Opt provider, Opt model, Opt profile = nullopt,
                    std::optional<tavik::config::ReasoningEffort> effort = nullopt) {
  return SubAgentRoute{std::move(provider), std::move(model), std::move(profile), effort};
}

TEST(ModelRouting, EffortWordsAndMetadataKeys) {
  EXPECT_EQ(parse_reasoning_effort("  high "), ReasoningEffort::High);
  EXPECT_EQ(parse_reasoning_effort("HIGH"), ReasoningEffort::High);
  EXPECT_EQ(parse_reasoning_effort("xhigh"), ReasoningEffort::XHigh);
  // Only the exact words count once spaces and case are put aside: "xhigh" is an effort, but
  // "x-high" is not.
  for (const char* word : {"x-high", "max", "", "   "}) EXPECT_EQ(parse_reasoning_effort(word), nullopt) << word;

  // A key whose word names no effort is skipped, not taken as "none".
  EXPECT_EQ(resolve_task_reasoning_effort(json::Value{{"reasoning_effort", "turbo"}, {"effort", " HIGH "}}),
            ReasoningEffort::High);
  EXPECT_EQ(resolve_task_reasoning_effort(json::Value{{"variant", ""}}), nullopt);
  // Metadata that is not an object gives no effort and no failure.
  EXPECT_EQ(resolve_task_reasoning_effort(json::Value::array({"high"})), nullopt);
  // A value of the wrong type is passed over like an unknown word, so the search goes on to
  // "variant".
  EXPECT_EQ(resolve_task_reasoning_effort(json::Value{{"reasoningEffort", 3}, {"variant", "low"}}),
            ReasoningEffort::Low);
}

TEST(ModelRouting, ProviderNamesAndPrefixes) {
  EXPECT_TRUE(provider_matches("riradidud", "riradidud", "Riradidud"));
  // The third argument is the name being asked for. It may match the provider's name or its
  // client's name, and here "openai" also covers the client's "-compatible" and "_responses"
  // variants.
  EXPECT_TRUE(provider_matches("x", "openai-compatible", "openai"));
  EXPECT_TRUE(provider_matches("x", "openai_responses", " OpenAI "));
  // Case does not count, and "-" and "_" are treated as the same character.
  EXPECT_TRUE(provider_matches("my_proxy", "openai", "My-Proxy"));
  EXPECT_FALSE(provider_matches("x", "riradidud", "openai"));

  struct Split {
    Opt provider, model, want_provider, want_model;
  };
  // Only the first slash splits, so "a/b/c" gives "a" and "b/c". With an explicit provider the
  // prefix is removed only if it names that provider, since otherwise the slash may belong to the
  // model's own name. Nothing is split when no model would remain ("vendor/"), and blank values
  // count as absent.
  const Split splits[] = {
      {nullopt, "openai/gpt-5.5", "openai", "gpt-5.5"},
      {"OpenAI", "openai/gpt-5.5", "OpenAI", "gpt-5.5"},
      {"riradidud", "openai/gpt-5.5", "riradidud", "openai/gpt-5.5"},
      {nullopt, "vendor/", nullopt, "vendor/"},
      {nullopt, "a/b/c", "a", "b/c"},
      {"  ", "  ", nullopt, nullopt},
      {" deepseek ", nullopt, "deepseek", nullopt},
  };
  for (const auto& s : splits) {
    SCOPED_TRACE(s.model.value_or("<none>"));
    auto [provider, model] = split_provider_model(s.provider, s.model);
    EXPECT_EQ(provider, s.want_provider);
    EXPECT_EQ(model, s.want_model);
  }

  EXPECT_EQ(strip_model_provider_prefix("riradidud/verado-x", "riradidud", "riradidud"), "verado-x");
  // The prefix may name the provider or its client: "OpenAI" does not match "proxy" but does match
  // the client "openai-responses". An unrelated prefix, as in "other/model", stays.
  EXPECT_EQ(strip_model_provider_prefix("OpenAI/gpt-x", "proxy", "openai-responses"), "gpt-x");
  EXPECT_EQ(strip_model_provider_prefix("openrouter/vendor/model", "openrouter", "openai"), "vendor/model");
  EXPECT_EQ(strip_model_provider_prefix("other/model", "riradidud", "riradidud"), "other/model");
  // Removing this prefix would leave a blank model name, so the name is kept and merely trimmed.
  EXPECT_EQ(strip_model_provider_prefix("riradidud/ ", "riradidud", "riradidud"), "riradidud/");
}

TEST(ModelRouting, ProfilesAndRoleFallbacks) {
  const ModelRoleTable general{{"general", {"g-model", "medium"}}};
  EXPECT_TRUE(check_model_profile("Builder", general, "p"));  // falls back to general
  EXPECT_TRUE(check_model_profile("anything", {}, "p"));      // a provider without profiles
  EXPECT_TRUE(check_model_profile("  ", general, "p"));
  // A "general" entry does not rescue every name: "Builder" above is a known role that falls back
  // to it, while "Fastest" is not and is refused. The message shows the trimmed name and lists the
  // profiles in alphabetical order, not in the order written here.
  const ModelRoleTable two{{"small", {"s", nullopt}}, {"general", {"g", nullopt}}};
  auto refused = check_model_profile(" Fastest ", two, "riradidud");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unknown modelProfile `Fastest` for provider `riradidud` (available: [general, small])");

  // "Explore" falls back to small and "reviewer" to reasoning. "builder" finds nothing, because
  // its fallback "general" is missing from this table.
  const ModelRoleTable roles{{"small", {"s-model", "low"}}, {"reasoning", {"r-model", "xhigh"}}};
  EXPECT_EQ(find_role_entry(roles, "Explore")->model, "s-model");
  EXPECT_EQ(find_role_entry(roles, "reviewer")->model, "r-model");
  EXPECT_EQ(find_role_entry(roles, "builder"), nullptr);
  // The exact entry alone: no fallback roles.
  EXPECT_EQ(config::model_roles::find_exact_role_entry(roles, " Small "), "s-model");
  EXPECT_EQ(config::model_roles::find_exact_role_entry(roles, "explore"), nullopt);
  // With no matching entry the caller's fallback model is used, trimmed and without an effort.
  EXPECT_EQ(resolve_role_model(roles, "builder", " fallback "), (std::pair<std::string, Opt>{"fallback", nullopt}));
}

TEST(ModelRouting, DefaultRouterChoosesModelAndEffort) {
  DefaultModelRouter router;
  router.provider_name = "riradidud";
  router.client_name = "riradidud";
  router.default_model = "session-model";
  // Route keys are in lower case, while the first row below asks for "Explore", so the lookup must
  // ignore case.
  router.routes.agents["explore"] = route(nullopt, "fast-model", nullopt, tavik::config::ReasoningEffort::Low);
  router.routes.agents["planner"] = route(nullopt, nullopt, "reasoning");
  router.routes.agents["heir"] = route(nullopt, "Inherit");
  router.routes.categories["review"] = route(nullopt, "riradidud/review-model");
  router.routes.aliases["cheap"] = route(nullopt, "cheap-model");
  router.routes.agents["same"] = route(nullopt, "inherit", nullopt, tavik::config::ReasoningEffort::Medium);
  router.routes.agents["tiered"] = route(nullopt, nullopt, "reasoning", tavik::config::ReasoningEffort::Low);
  router.routes.agents["pushy"] = route(nullopt, nullopt, nullopt, tavik::config::ReasoningEffort::XHigh);
  router.routes.categories["same-cat"] = route(nullopt, "inherit", nullopt, tavik::config::ReasoningEffort::Medium);
  // One "reasoning" entry serves the planner and tiered routes as well as requests for the
  // profiles "reviewer" and "reasoning"; whether its effort "high" applies depends on the route
  // having one of its own.
  router.roles = {{"reasoning", {"deep-model", "high"}}, {"general", {"general-model", nullopt}}};

  struct Row {
    const char* name;
    ModelRouteRequest request;
    std::string model;
    std::optional<ReasoningEffort> effort;
  };
  // The fields of each request are, in order, provider, model, profile, agent type, category and
  // effort. A route's own effort beats both the role's and the request's: "tiered" takes
  // deep-model from the role table, but its Low replaces the table's high and the requested XHigh.
  const Row rows[] = {
      {"agent type route wins over the requested model", {nullopt, "other-model", nullopt, "Explore", nullopt, nullopt},
       "fast-model", ReasoningEffort::Low},
      {"route by profile takes the profile's model and effort", {nullopt, nullopt, nullopt, "planner", nullopt, nullopt},
       "deep-model", ReasoningEffort::High},
      {"inherit means the session's model", {nullopt, nullopt, nullopt, "heir", nullopt, nullopt}, "session-model",
       nullopt},
      {"category route, own provider prefix removed", {nullopt, nullopt, nullopt, "coder", "review", nullopt},
       "review-model", nullopt},
      {"model name alias", {nullopt, " cheap ", nullopt, nullopt, nullopt, ReasoningEffort::Medium}, "cheap-model",
       ReasoningEffort::Medium},
      {"blank model, no route: the session's", {nullopt, "   ", nullopt, nullopt, "none", nullopt}, "session-model",
       nullopt},
      {"a family word without a route: the session's", {nullopt, "zodiro", nullopt, nullopt, nullopt, nullopt},
       "session-model", nullopt},
      {"a plain model name is used as written", {nullopt, "riradidud/m-7", nullopt, nullopt, nullopt, nullopt}, "m-7",
       nullopt},
      {"requested profile through the role table", {nullopt, nullopt, "reviewer", nullopt, nullopt, nullopt},
       "deep-model", ReasoningEffort::High},
      {"no provider in the request never fails the provider check", {nullopt, nullopt, nullopt, nullopt, nullopt,
                                                                       ReasoningEffort::XHigh},
       "session-model", ReasoningEffort::XHigh},
      {"INHERIT in capitals without a route: the session's", {nullopt, "INHERIT", nullopt, nullopt, nullopt, nullopt},
       "session-model", nullopt},
      {"a route of model inherit keeps its effort", {nullopt, nullopt, nullopt, "same", nullopt, nullopt},
       "session-model", ReasoningEffort::Medium},
      {"a route's role tier with its own effort: that effort, not the role's",
       {nullopt, nullopt, nullopt, "tiered", nullopt, ReasoningEffort::XHigh}, "deep-model", ReasoningEffort::Low},
      {"a route of an effort only: the requested model with the route's effort",
       {nullopt, "riradidud/m-1", nullopt, "pushy", nullopt, ReasoningEffort::Low}, "m-1", ReasoningEffort::XHigh},
      {"the category route when the agent type has none", {nullopt, nullopt, nullopt, "unknown", "same-cat", nullopt},
       "session-model", ReasoningEffort::Medium},
      {"a blank model with a profile: through the role table", {nullopt, "  ", "reasoning", nullopt, nullopt, nullopt},
       "deep-model", ReasoningEffort::High},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto chosen = router.route(row.request);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(chosen->model, row.model);
    EXPECT_EQ(chosen->reasoning_effort, row.effort);
  }

  auto other = router.route({"openai", nullopt, nullopt, nullopt, nullopt, nullopt});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "sub-agent requested provider `openai`, but this runtime only has provider `riradidud` (client `riradidud`)");
  // The request names no provider, but the prefix of its model counts as one and must pass the
  // same check, so a foreign model is refused, not sent on under the session's provider.
  auto by_prefix = router.route({nullopt, "deepseek/chat", nullopt, nullopt, nullopt, nullopt});
  ASSERT_FALSE(by_prefix);
  EXPECT_NE(by_prefix.error().message().find("`deepseek`"), std::string::npos);

  // A route naming a profile but no model: its profile is the one checked, not the request's.
  router.routes.agents["odd"] = route(nullopt, nullopt, "fastest");
  // "general" exists in the role table and would pass, so the error can come only from the route's
  // own profile.
  auto odd = router.route({nullopt, nullopt, "general", "odd", nullopt, nullopt});
  ASSERT_FALSE(odd);
  // rfind with position 0 tests for a prefix, leaving the rest of the message, with its list of
  // profiles, unchecked.
  EXPECT_EQ(odd.error().message().rfind("unknown modelProfile `fastest`", 0), 0u);
}

}  // namespace
