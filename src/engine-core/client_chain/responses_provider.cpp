#include "engine-core/client_chain/responses_provider.hpp"

#include "engine-core/context/remote_compactor.hpp"
#include "api/responses/websocket_road.hpp"
#include "engine-core/client_chain/keshro_refresher.hpp"

namespace tavik::engine::wiring {

std::pair<std::shared_ptr<api::openai_responses::ResponsesProvider>, http::Client> build_responses_provider(
    const config::ResolvedCustomProvider& provider, const FastModeCell& fast_mode,
    const std::filesystem::path& config_dir) {
  api::openai_responses::ResponsesProviderOptions options;
  options.base_url = provider.base_url.empty() ? std::string(kChatGptCodexBaseUrl) : provider.base_url;
  options.api_key = config::request_api_key(provider);
  // A provider's configured `headers` are offered for every provider format and documented as the
  // headers of its requests; leaving them off Responses requests would make the setting do
  // nothing for this format, so they go on every request, HTTP and WebSocket alike.
  options.headers = provider.headers;
  options.use_websocket = provider.use_websocket;
  options.priority_switch = fast_mode;
  options.deadlines.idle = stream_idle_timeout();
  auto built = api::openai_responses::build_provider(std::move(options));
  if (auto refresher = oauth_refresher_for(provider, config_dir)) {
    built.first = api::openai_responses::with_token_refresher(std::move(built.first), std::move(refresher));
  }
  if (provider.use_websocket) {
    built.first->set_websocket_road(
        api::openai_responses::make_websocket_road(api::openai_responses::ws_road_options_for(built.second)));
  }
  return built;
}

std::shared_ptr<api::ModelClient> responses_client_for(const config::ResolvedCustomProvider& provider,
                                                       const FastModeCell& fast_mode,
                                                       const std::filesystem::path& config_dir) {
  auto [built, http] = build_responses_provider(provider, fast_mode, config_dir);
  return std::make_shared<api::ProviderAdapter>(std::move(built), std::move(http));
}

api::SharedCompactor responses_remote_compactor(const config::ResolvedCustomProvider& provider, std::string_view model,
                                                const FastModeCell& fast_mode,
                                                const std::filesystem::path& config_dir) {
  engine::context_prune::RemoteCompactor::Options options;
  options.base_url = provider.base_url.empty() ? std::string(kChatGptCodexBaseUrl) : provider.base_url;
  options.model = choose_model_name(model, provider.model);
  options.access_token = config::request_api_key(provider);
  options.token_refresher = oauth_refresher_for(provider, config_dir);
  options.service_tier = fast_mode;
  return std::make_shared<engine::context_prune::RemoteCompactor>(std::move(options));
}

api::SharedCompactor responses_summary_compactor(const config::ResolvedCustomProvider& provider, std::string_view model,
                                                 const FastModeCell& fast_mode,
                                                 const std::filesystem::path& config_dir) {
  // A Chat Completions summariser would ask for ".../chat/completions" below a Responses base URL,
  // which the ChatGPT backend does not have, so the fallback could never summarise there.
  config::ResolvedCustomProvider over_http = provider;
  over_http.use_websocket = false;
  return summary_compactor_over(provider, model, responses_client_for(over_http, fast_mode, config_dir));
}

}  // namespace tavik::engine::wiring
