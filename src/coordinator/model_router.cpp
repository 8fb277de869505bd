/*
 * Turns a worker's request into a route in three steps: select a provider from the routes, have
 * the factory supply its client, then choose a model which that provider serves. A failure at any
 * step ends the routing with its error.
 */
#include "coordinator/model_router.hpp"

namespace tavik::coordinator::routing {

ResolverModelRouter::ResolverModelRouter(SharedWorkerProviderFactory factory) : factory_(std::move(factory)) {}

async::Task<Result<ModelRoute>> ResolverModelRouter::route(ModelRouteRequest request) const {
  const RouteSelection selection = select_route(routing_, request);
  auto resolved = co_await factory_->provider_for(selection.provider);
  if (!resolved) co_return std::move(resolved).error();
  WorkerProvider serving = std::move(*resolved);
  // This has to precede the name() call below, which dereferences the client.
  if (!serving.client) co_return Error("provider `" + serving.provider + "` answered without a model client");
  const std::string client_name(serving.client->name());
  // Without a selected provider there is nothing to compare, so the factory's own choice stands.
  if (selection.provider && !provider_matches(serving.provider, client_name, *selection.provider)) {
    co_return Error("sub-agent requested provider `" + *selection.provider + "`, but resolver returned provider `" +
                    serving.provider + "` (client `" + client_name + "`)");
  }
  auto chosen = choose_served_model(
      selection, request, ServingProvider{serving.provider, client_name, serving.model, serving.model_profiles},
      routing_);
  if (!chosen) co_return std::move(chosen).error();
  co_return ModelRoute{std::move(serving.provider), std::move(chosen->model), std::move(serving.client),
                       chosen->reasoning_effort};
}

}  // namespace tavik::coordinator::routing
