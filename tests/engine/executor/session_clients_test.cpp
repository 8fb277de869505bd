// Each session of an executor talks through a client of its own: the Responses provider's chain
// state and the pruning layer's context record are the session's, the pruning level stays one
// for all, and the clients of the sessions used least recently give way beyond the capacity.
#include "engine/executor/session_clients.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/client.hpp"
#include "api/openai/provider.hpp"
#include "api/responses/provider.hpp"
#include "engine-core/context/prune_layer.hpp"

namespace {

namespace api = tavik::api;
namespace prune = tavik::engine::context_prune;
using tavik::engine::executor::SessionClients;

// The chain's pruning layer around a provider, as the wiring builds it.
std::shared_ptr<api::ModelClient> pruned(std::shared_ptr<api::ModelProvider> provider, tavik::http::Client http) {
  auto adapter = std::make_shared<api::ProviderAdapter>(std::move(provider), std::move(http));
  return std::make_shared<prune::ContextPruneLayer>(
      adapter, prune::new_prune_state(prune::PruneLevel::Conservative, 1000), prune::PruneConfig{});
}

std::shared_ptr<api::ModelClient> responses_chain() {
  tavik::api::openai_responses::ResponsesProviderOptions options;
  options.base_url = "http://127.0.0.1:9/v1";
  options.api_key = "sk-test";
  auto [provider, http] = tavik::api::openai_responses::build_provider(options);
  return pruned(provider, http);
}

tavik::api::openai_responses::ResponsesProvider& responses_of(const std::shared_ptr<api::ModelClient>& client) {
  auto* layer = dynamic_cast<const api::ForwardingClient*>(client.get());
  auto* adapter = dynamic_cast<const api::ProviderAdapter*>(layer->inner().get());
  return dynamic_cast<tavik::api::openai_responses::ResponsesProvider&>(*adapter->provider());
}

TEST(SessionClients, EachSessionKeepsItsOwnChainAndPruningRecord) {
  auto base = responses_chain();
  SessionClients clients;
  auto a = clients.client_for("session-a", base);
  auto b = clients.client_for("session-b", base);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(clients.client_for("session-a", base), a) << "a session keeps its client across turns";
  EXPECT_NE(a, b);
  EXPECT_NE(a, base);

  // What one session's responses leave behind is not seen by the other.
  responses_of(a).chain().set_last_response_id("resp_of_a");
  EXPECT_EQ(responses_of(a).chain().last_response_id(), "resp_of_a");
  EXPECT_EQ(responses_of(b).chain().last_response_id(), std::nullopt);
  EXPECT_EQ(responses_of(base).chain().last_response_id(), std::nullopt);

  // The context record is per session; the level the user sets applies to every session.
  EXPECT_NE(a->prune_state()->context, b->prune_state()->context);
  prune::set_level(*base->prune_state(), prune::PruneLevel::Aggressive);
  EXPECT_EQ(prune::read_level(*a->prune_state()), prune::PruneLevel::Aggressive);
  EXPECT_EQ(prune::read_level(*b->prune_state()), prune::PruneLevel::Aggressive);
}

TEST(SessionClients, ProvidersWithoutForkedSessionsStillGetTheirOwnPruningRecord) {
  // Chat Completions keeps no conversation state and cannot fork, but the pruning layer above it
  // does keep one per conversation.
  tavik::api::openai::ChatProviderOptions options;
  options.base_url = "http://127.0.0.1:9/v1";
  auto [provider, http] = tavik::api::openai::build_provider(options);
  auto base = pruned(provider, http);
  ASSERT_EQ(base->fork_session(), nullptr);
  SessionClients clients;
  auto a = clients.client_for("a", base);
  auto b = clients.client_for("b", base);
  ASSERT_TRUE(a && b && a->prune_state() && b->prune_state());
  EXPECT_NE(a->prune_state()->context, b->prune_state()->context);
}

TEST(SessionClients, TheLeastRecentlyUsedSessionGivesWayBeyondTheCapacity) {
  auto base = responses_chain();
  SessionClients clients(2);
  auto a = clients.client_for("a", base);
  auto b = clients.client_for("b", base);
  EXPECT_EQ(clients.client_for("a", base), a);  // a is now the most recent
  auto c = clients.client_for("c", base);       // b gives way
  EXPECT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients.client_for("a", base), a);
  EXPECT_EQ(clients.client_for("c", base), c);
  auto b_again = clients.client_for("b", base);
  EXPECT_NE(b_again, b) << "a session pushed out starts over with a fresh client";
  // The turn that still holds the old client is undisturbed.
  EXPECT_EQ(b.use_count(), 1);
}

TEST(SessionClients, ASwitchedBaseClientIsDerivedAnewAtTheSessionsNextTurn) {
  auto first = responses_chain();
  auto second = responses_chain();
  SessionClients clients;
  auto before = clients.client_for("a", first);
  responses_of(before).chain().set_last_response_id("resp_of_the_old_model");
  auto after = clients.client_for("a", second);
  EXPECT_NE(after, before);
  EXPECT_EQ(responses_of(after).chain().last_response_id(), std::nullopt);
  EXPECT_EQ(clients.client_for("a", second), after);
  EXPECT_EQ(clients.size(), 1u);
}

}  // namespace
