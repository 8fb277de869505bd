#pragma once
// Where a worker's model client comes from when the host can build clients for more providers
// than the session's own: the router selects a provider and model from the worker's request
// and the user's routes (the same selection as `DefaultModelRouter`), asks the host's provider
// factory for that provider's client, and answers with the client, the model and the effort.
//
//   auto router = std::make_shared<ResolverModelRouter>(factory);
//   router->set_routing(config::read_agents_json());
//   auto route = co_await router->route(request);   // route->client talks to route->provider
//
// Rules a caller relies on:
// - A request that selects no provider is served by whatever the factory answers for no name
//   (the session's own client, for the session's factory).
// - The factory's error (an unknown provider, missing credentials) reaches the caller unchanged.
// - The factory's answer must be the provider asked for; anything else is refused with a
//   sentence naming both, so a worker never silently runs elsewhere.
// - A router is immutable once shared: any number of routes may run at once.

#include <memory>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "coordinator/model_routing.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::coordinator::routing {

// A provider's client as a factory hands it to the router.
struct WorkerProvider {
  std::string provider;  // "env" for the environment's keys, else the custom provider's name
  std::string model;     // the provider's model when the request names none
  std::shared_ptr<api::ModelClient> client;
  ModelRoleTable model_profiles;
};

class WorkerProviderFactory {
 public:
  virtual ~WorkerProviderFactory() = default;
  // The client for the provider called `name`; no name (or a blank one): the host's own.
  virtual async::Task<Result<WorkerProvider>> provider_for(std::optional<std::string> name) const = 0;
};
using SharedWorkerProviderFactory = std::shared_ptr<const WorkerProviderFactory>;

// Where a worker runs.
struct ModelRoute {
  std::string provider;
  std::string model;
  std::shared_ptr<api::ModelClient> client;
  std::optional<ReasoningEffort> reasoning_effort;  // none: the provider's default
};

class SubAgentModelRouter {
 public:
  virtual ~SubAgentModelRouter() = default;
  virtual async::Task<Result<ModelRoute>> route(ModelRouteRequest request) const = 0;
};
using SharedModelRouter = std::shared_ptr<const SubAgentModelRouter>;

class ResolverModelRouter final : public SubAgentModelRouter {
 public:
  // Starts with no routes.
  explicit ResolverModelRouter(SharedWorkerProviderFactory factory);

  // Replaces the routes whole; call before the router is shared.
  void set_routing(SubAgentRoutes routing) { routing_ = std::move(routing); }
  const SubAgentRoutes& routing() const { return routing_; }
  const SharedWorkerProviderFactory& factory() const { return factory_; }

  // The router must outlive the returned task.
  async::Task<Result<ModelRoute>> route(ModelRouteRequest request) const override;

 private:
  SharedWorkerProviderFactory factory_;
  SubAgentRoutes routing_;
};

}  // namespace tavik::coordinator::routing
