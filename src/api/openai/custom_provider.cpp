#include "api/openai/custom_provider.hpp"

#include "config/provider_options.hpp"

namespace tavik::api::openai {

BodyOptions body_options_from(const config::ProviderOptions& options) {
  BodyOptions out;
  out.omit_body_fields = options.omit_body_fields;
  if (options.body.is_object()) out.body = options.body;
  if (options.extra_body.is_object()) out.extra_body = options.extra_body;
  return out;
}

ChatProviderOptions chat_options_for_custom_provider(const config::CustomProvider& provider) {
  ChatProviderOptions out = config_for_endpoint(provider.base_url, provider.api_key);
  out.headers = config::provider_option_headers(provider.options);
  out.body_options = body_options_from(provider.options);
  if (provider.request_scoped_transient_context) {
    out.request_scoped_transient_context = *provider.request_scoped_transient_context;
  }
  for (const auto& [id, details] : config::custom_provider_model_details(provider.models)) {
    const config::ProviderOptions& own = details->options;
    // A later entry with the same id replaces an earlier one, as the model list reads.
    out.model_body_options.erase(id);
    out.model_headers.erase(id);
    BodyOptions body = body_options_from(own);
    if (!body.empty()) out.model_body_options[id] = std::move(body);
    if (!own.headers.empty()) {
      out.model_headers[id] = config::provider_option_headers(config::merge_provider_options(provider.options, own));
    }
  }
  return out;
}

}  // namespace tavik::api::openai
