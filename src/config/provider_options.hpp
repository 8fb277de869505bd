#pragma once
// The request options in effect for one model of a custom provider, and the header list they
// give. The model's own options refine the provider's: a header, `body` or `extraBody` key of
// the model replaces the provider's key of the same name; the model's omitted fields are added
// to the provider's.

#include <optional>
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

namespace provider_options {
// One step over a `headers` object, walked in key order from `cursor`: the next header to add
// to every request, or nullopt at the end. Names the program sets itself (host, accept,
// content-type, authorization, content-length; any letter case) are skipped, as are values that
// are not strings and values that expand to nothing; a whole-value "$NAME" or "${NAME}" becomes
// the variable's value. The name is yielded as written.
std::optional<std::pair<std::string, std::string>> next_extra_header(const json::Value& headers,
                                                                     json::Value::const_iterator& cursor);
}  // namespace provider_options

// Every header next_extra_header yields for the `headers` map, in name order.
std::vector<std::pair<std::string, std::string>> provider_option_headers(const ProviderOptions& options);
std::vector<std::pair<std::string, std::string>> extra_headers(const json::Value& headers);

}  // namespace tavik::config
