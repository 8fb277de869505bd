#include "config/provider_options.hpp"

#include <algorithm>

namespace tavik::config {

namespace {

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

std::vector<std::pair<std::string, std::string>> provider_option_headers(const ProviderOptions& options) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!options.headers.is_object()) return out;
  for (auto it = options.headers.begin(); it != options.headers.end(); ++it) {
    const json::Value& v = it.value();
    if (v.is_string()) {
      out.emplace_back(it.key(), v.get<std::string>());
    } else if (v.is_number() || v.is_boolean()) {
      out.emplace_back(it.key(), json::dump(v));
    }
  }
  return out;
}

}  // namespace tavik::config
