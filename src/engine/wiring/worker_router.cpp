#include "engine/wiring/worker_router.hpp"

#include "platform/text/text.hpp"

namespace tavik::engine::wiring {
namespace {

using coordinator::routing::WorkerProvider;

WorkerProvider session_provider(const SharedRuntimeModelConfig& runtime_model) {
  RuntimeModelConfig snapshot = runtime_model::read_config(runtime_model);
  return WorkerProvider{std::move(snapshot.provider), std::move(snapshot.model), std::move(snapshot.client),
                        std::move(snapshot.model_profiles)};
}

}  // namespace

SessionProviderFactory::SessionProviderFactory(std::shared_ptr<SharedRuntimeModelConfig> runtime_model,
                                               FastModeCell fast_mode, std::filesystem::path config_dir,
                                               oauth::TokenEndpoint token_endpoint)
    : runtime_model_(std::move(runtime_model)),
      fast_mode_(std::move(fast_mode)),
      config_dir_(std::move(config_dir)),
      token_endpoint_(std::move(token_endpoint)) {}

void carry_fast_mode(const FastModeCell& session, BuiltProvider& fresh) {
  if (!fresh.fast_mode_applies || !fresh.fast_mode_cell) return;
  fresh.fast_mode_cell->store(session && session->load());
}

async::Task<Result<WorkerProvider>> SessionProviderFactory::provider_for(std::optional<std::string> name) const {
  // Everything the build needs is copied before it suspends: the task may outlive this call's
  // caller, never the references it holds.
  const std::string wanted = name ? std::string(text::trim(*name)) : std::string();
  std::shared_ptr<SharedRuntimeModelConfig> runtime_model = runtime_model_;
  FastModeCell fast_mode = fast_mode_;
  const std::filesystem::path config_dir = config_dir_;
  oauth::TokenEndpoint token_endpoint = token_endpoint_;
  if (wanted.empty()) co_return session_provider(*runtime_model);

  // A name config.json does not list fails as `--provider` with that name would, with the build's
  // own words (they name the entries there are and how to add one).
  LaunchOptions options;
  options.provider = wanted;
  auto built = co_await build_provider_in(config_dir, std::move(options), std::move(token_endpoint));
  if (!built) co_return std::move(built).error();
  carry_fast_mode(fast_mode, *built);
  co_return WorkerProvider{std::move(built->source_label), std::move(built->model), std::move(built->client),
                           std::move(built->model_profiles)};
}

std::shared_ptr<coordinator::routing::ResolverModelRouter> build_worker_router(
    std::shared_ptr<SharedRuntimeModelConfig> runtime_model, FastModeCell fast_mode,
    coordinator::routing::SubAgentRoutes routing, std::filesystem::path config_dir) {
  auto factory =
      std::make_shared<const SessionProviderFactory>(std::move(runtime_model), std::move(fast_mode), std::move(config_dir));
  auto router = std::make_shared<coordinator::routing::ResolverModelRouter>(std::move(factory));
  router->set_routing(std::move(routing));
  return router;
}

}  // namespace tavik::engine::wiring
