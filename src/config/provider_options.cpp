#include "config/provider_options.hpp"

#include <algorithm>

#include "config/provider_resolution.hpp"
#include "platform/text/text.hpp"

namespace tavik::config {

namespace {

// Headers the HTTP layer and the providers set themselves; a configured value would duplicate
// or contradict them (a second Authorization could leak one credential to another endpoint).
bool is_reserved_header(std::string_view name) {
  for (std::string_view reserved : {"host", "accept", "content-type", "authorization", "content-length"}) {
    if (text::ascii_iequals(name, reserved)) return true;
  }
  return false;
}

void merge_object(json::Value& into, const json::Value& over) {
  if (!over.is_object()) return;
  if (!into.is_object()) into = json::Value::object();
  for (auto it = over.begin(); it != over.end(); ++it) into[it.key()] = it.value();
}

}  // namespace

ProviderOptions merge_provider_options(const ProviderOptions& provider, const ProviderOptions& model) {
  ProviderOptions out = provider;
  merge_object(out.headers, model.headers);
  merge_object(out.body, model.body);
  merge_object(out.extra_body, model.extra_body);
  merge_object(out.rest, model.rest);
  for (const auto& name : model.omit_body_fields) {
    if (std::find(out.omit_body_fields.begin(), out.omit_body_fields.end(), name) == out.omit_body_fields.end()) {
      out.omit_body_fields.push_back(name);
    }
  }
  return out;
}

ProviderOptions effective_provider_options(const CustomProvider& provider, std::string_view model_id) {
  const CustomProviderModelDetails* found = nullptr;
  for (const auto& [id, details] : custom_provider_model_details(provider.models)) {
    if (id == model_id) found = details;
  }
  if (!found) return provider.options;
  return merge_provider_options(provider.options, found->options);
}

namespace provider_options {

std::optional<std::pair<std::string, std::string>> next_extra_header(const json::Value& headers,
                                                                     json::Value::const_iterator& cursor) {
  if (!headers.is_object()) return std::nullopt;
  for (; cursor != headers.end(); ++cursor) {
    const std::string& name = cursor.key();
    const json::Value& value = cursor.value();
    if (is_reserved_header(name) || !value.is_string()) continue;
    std::string expanded = expand_env_reference(value.get_ref<const std::string&>());
    if (expanded.empty()) continue;
    std::pair<std::string, std::string> pair{name, std::move(expanded)};
    ++cursor;
    return pair;
  }
  return std::nullopt;
}

}  // namespace provider_options

std::vector<std::pair<std::string, std::string>> extra_headers(const json::Value& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!headers.is_object()) return out;
  auto cursor = headers.begin();
  while (auto pair = provider_options::next_extra_header(headers, cursor)) out.push_back(std::move(*pair));
  return out;
}

std::vector<std::pair<std::string, std::string>> provider_option_headers(const ProviderOptions& options) {
  return extra_headers(options.headers);
}

}  // namespace tavik::config
