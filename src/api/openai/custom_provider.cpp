/*
 * Builds ChatProviderOptions from a configured custom provider by laying its settings over
 * default_config(). The CustomProvider overload first resolves the settings for the OpenAI format,
 * then hands them to the overload that does the work. Provider-wide and per-model body overrides
 * go through the same body_options_from conversion.
 */
#include "api/openai/custom_provider.hpp"

#include "config/provider_options.hpp"

namespace tavik::api::openai {

BodyOptions body_options_from(const config::ProviderOptions& options) {
  return body_options_from(config::provider_options_body_overrides(options));
}

BodyOptions body_options_from(const config::BodyOverrides& overrides) {
  BodyOptions out;
  out.omit_body_fields = overrides.omit_body_fields;
  // Anything but a JSON object is ignored, leaving the field as BodyOptions initialises it.
  if (overrides.body.is_object()) out.body = overrides.body;
  if (overrides.extra_body.is_object()) out.extra_body = overrides.extra_body;
  return out;
}

ChatProviderOptions chat_options_for_custom_provider(const config::ResolvedCustomProvider& provider) {
  ChatProviderOptions out = default_config();
  if (!provider.base_url.empty()) out.base_url = provider.base_url;
  out.api_key = config::request_api_key(provider);
  out.headers = provider.headers;
  out.body_options = body_options_from(provider.body_overrides);
  out.request_scoped_transient_context = provider.request_scoped_transient_context;
  for (const auto& [id, overrides] : provider.model_overrides) {
    BodyOptions body = body_options_from(overrides);
    // A model whose overrides convert to nothing gets no entry in the map.
    if (!body.empty()) out.model_body_options[id] = std::move(body);
  }
  return out;
}

ChatProviderOptions chat_options_for_custom_provider(const config::CustomProvider& provider) {
  return chat_options_for_custom_provider(config::resolved_request_settings(provider, config::ProviderFormat::OpenAI));
}

}  // namespace tavik::api::openai
