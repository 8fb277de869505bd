/*
 * Turns a resolved provider configuration into a Responses client for conversation turns, and into
 * a compactor that sends its summary requests through the same kind of client. One function
 * assembles the provider and hands it back with its HTTP client; another wraps that pair in an
 * adapter. The compactor takes the same path with a changed copy of the configuration.
 */
#include "engine/client_chain/responses_provider.hpp"

#include "engine/context/local_compactor.hpp"
#include "api/responses/websocket_road.hpp"
#include "engine/client_chain/keshro_refresher.hpp"

namespace tavik::engine::wiring {

std::pair<std::shared_ptr<api::openai_responses::ResponsesProvider>, http::Client> build_responses_provider(
    const config::ResolvedCustomProvider& provider, const FastModeCell& fast_mode,
    const std::filesystem::path& config_dir) {
  api::openai_responses::ResponsesProviderOptions options;
  options.base_url = provider.base_url.empty() ? std::string(kChatGptCodexBaseUrl) : provider.base_url;
  options.api_key = config::request_api_key(provider);
  options.headers = provider.headers;
  options.use_websocket = provider.use_websocket;
  options.priority_switch = fast_mode;
  options.deadlines.idle = stream_idle_timeout();
  auto built = api::openai_responses::build_provider(std::move(options));
  // The refresher is set only when oauth_refresher_for gives one; otherwise the provider has just
  // the key put in its options.
  if (auto refresher = oauth_refresher_for(provider, config_dir)) built.first->set_token_refresher(refresher);
  if (provider.use_websocket) {
    // The road's options are derived from the HTTP client that build_provider returned, so this
    // can only follow the build.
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

api::SharedCompactor responses_summary_compactor(const config::ResolvedCustomProvider& provider, std::string_view model,
                                                 const FastModeCell& fast_mode,
                                                 const std::filesystem::path& config_dir) {
  // Low stands unless the "small" profile names an effort that parses; an unknown name falls back
  // to Low instead of failing.
  api::ReasoningEffort effort = api::ReasoningEffort::Low;
  if (auto small = provider.model_profiles.find("small"); small != provider.model_profiles.end()) {
    if (small->second.reasoning_effort) {
      effort = parse_reasoning_effort(*small->second.reasoning_effort).value_or(api::ReasoningEffort::Low);
    }
  }
  // Summaries go over HTTP: a one-off request gains nothing from a session's WebSocket.
  config::ResolvedCustomProvider http_only = provider;
  // Cleared on the copy, so the caller's provider keeps its setting.
  http_only.use_websocket = false;
  return std::make_shared<engine::context_prune::LocalCompactor>(
      choose_model_name(model, provider.model), responses_client_for(http_only, fast_mode, config_dir), effort);
}

}  // namespace tavik::engine::wiring
