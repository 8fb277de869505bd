#pragma once
// The request options in effect for one model of a custom provider, and the header list they
// give. The model's own options refine the provider's: a header, `body` or `extraBody` key of
// the model replaces the provider's key of the same name; the model's omitted fields are added
// to the provider's.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/custom_provider.hpp"

namespace tavik::config {

ProviderOptions merge_provider_options(const ProviderOptions& provider, const ProviderOptions& model);

// The options for `model_id` of `provider`: its model entry's options (the last entry with that
// id) merged over the provider's; the provider's alone when the model has none.
ProviderOptions effective_provider_options(const CustomProvider& provider, std::string_view model_id);

// The `headers` map as (name, value) pairs in name order: a string value as it is, a number or
// boolean as its JSON text; null, arrays and objects carry no header value and are left out.
std::vector<std::pair<std::string, std::string>> provider_option_headers(const ProviderOptions& options);

}  // namespace tavik::config
