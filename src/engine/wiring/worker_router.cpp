#include "engine/wiring/worker_router.hpp"

#include <algorithm>

#include "config/config_document.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::wiring {
namespace {

using coordinator::routing::WorkerProvider;

WorkerProvider session_provider(const SharedRuntimeModelConfig& runtime_model) {
  RuntimeModelConfig snapshot = runtime_model::read_config(runtime_model);
  return WorkerProvider{std::move(snapshot.provider), std::move(snapshot.model), std::move(snapshot.client),
                        std::move(snapshot.model_profiles)};
}

// The custom providers config.json lists; none when the file cannot be read (the build then
// says why).
std::optional<std::vector<std::string>> listed_providers(const std::filesystem::path& config_dir) {
  auto config = config::read_config_json(config::config_file_path(config_dir));
  if (!config) return std::nullopt;
  std::vector<std::string> names;
  if (config->has_value()) {
    for (const auto& p : (**config).custom_providers) names.push_back(p.name);
  }
  return names;
}

std::string unlisted_provider_message(const std::string& name, const std::vector<std::string>& listed,
                                      const std::filesystem::path& config_dir) {
  std::string configured;
  for (const auto& n : listed) configured += (configured.empty() ? "" : ", ") + n;
  return "a worker asked for provider `" + name + "`, but " + config::config_file_path(config_dir).string() +
         " has no customProviders[] entry named `" + name + "` (configured: [" + configured +
         "]); add one there, or drop `provider` from the agent's request, its definition or agents.json";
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

  if (auto listed = listed_providers(config_dir); listed && std::find(listed->begin(), listed->end(), wanted) == listed->end()) {
    WorkerProvider own = session_provider(*runtime_model);
    if (own.client && coordinator::routing::provider_matches(own.provider, own.client->name(), wanted)) co_return own;
    co_return Error(unlisted_provider_message(wanted, *listed, config_dir));
  }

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
