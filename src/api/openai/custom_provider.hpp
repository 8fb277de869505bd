#pragma once
// Chat Completions settings of a custom provider: endpoint, key, the provider's request options
// and every model's own options (headers, body fields and omitted fields). Every Chat Completions
// provider built from config.json takes its settings from here. Kept apart from the provider so
// that the provider layer does not depend on the configuration component; link
// tavik_api_openai_config to use it.

#include "api/openai/options.hpp"
#include "config/custom_provider.hpp"
#include "config/provider_resolution.hpp"

namespace tavik::api::openai {

// The default endpoint when `base_url` is empty; the key with its environment reference expanded
// (the stored OAuth token as it is). A model whose options hold headers gets its own full header
// list (the provider's headers with the model's over them); its body adjustments go to
// `model_body_options`, which the body builder merges over the provider's. The caller adds what
// is not the entry's business: the fast-mode switch and DeepSeek's conversion.
ChatProviderOptions chat_options_for_custom_provider(const config::ResolvedCustomProvider& provider);
// The same for an entry of config.json read on its own.
ChatProviderOptions chat_options_for_custom_provider(const config::CustomProvider& provider);

BodyOptions body_options_from(const config::ProviderOptions& options);
BodyOptions body_options_from(const config::BodyOverrides& overrides);

}  // namespace tavik::api::openai
