#pragma once
// Chat Completions settings from a `customProviders` entry of config.json: endpoint, key,
// the provider's request options and every model's own options (headers, body fields and
// omitted fields). Kept apart from the provider so that the provider layer does not depend on
// the configuration component; link tavik_api_openai_config to use it.

#include "api/openai/options.hpp"
#include "config/custom_provider.hpp"

namespace tavik::api::openai {

// `base_url` and `api_key` are taken as they stand (expanding references in the key is the
// caller's business). A model whose options hold headers gets its own full header list (the
// provider's headers with the model's over them); its body adjustments go to
// `model_body_options`, which the body builder merges over the provider's.
ChatProviderOptions chat_options_for_custom_provider(const config::CustomProvider& provider);

BodyOptions body_options_from(const config::ProviderOptions& options);

}  // namespace tavik::api::openai
