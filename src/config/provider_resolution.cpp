#include "config/provider_resolution.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/credentials.hpp"
#include "config/provider_options.hpp"
#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::optional<std::uint32_t> parse_u32_text(std::string_view s) { return text::parse_decimal_u32(text::trim(s)); }

std::string join_names(const std::vector<CustomProvider>& providers) {
  std::string out;
  for (const auto& p : providers) {
    if (!out.empty()) out += ", ";
    out += p.name;
  }
  return out;
}

}  // namespace

std::string_view provider_format_name(ProviderFormat format) {
  switch (format) {
    case ProviderFormat::OpenAI:
      return "openai";
    case ProviderFormat::OpenAIResponses:
      return "openai-responses";
    case ProviderFormat::Riradidud:
      return "riradidud";
  }
  return "openai";
}

std::optional<ProviderFormat> parse_provider_format(std::string_view name) {
  if (name == "openai") return ProviderFormat::OpenAI;
  if (name == "openai-responses") return ProviderFormat::OpenAIResponses;
  if (name == "riradidud") return ProviderFormat::Riradidud;
  return std::nullopt;
}

std::string expand_env_reference(std::string_view value) {
  std::string name;
  if (value.size() >= 3 && value.substr(0, 2) == "${" && value.back() == '}') {
    name = std::string(value.substr(2, value.size() - 3));
  } else if (value.size() >= 2 && value.front() == '$' && std::all_of(value.begin() + 1, value.end(), is_name_char)) {
    name = std::string(value.substr(1));
  } else {
    return std::string(value);
  }
  // "${}" names the empty variable, which is never set.
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  return env::utf8(name).value_or(std::string());
}

std::optional<std::pair<std::string, std::string>> config_map_walk(const json::Value& headers,
                                                                   json::Value::const_iterator& cursor) {
  return provider_options::next_extra_header(headers, cursor);
}

std::optional<std::uint32_t> json_value_as_u32(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const std::uint64_t v = value->get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (value->is_number_integer()) {
    const std::int64_t v = value->get<std::int64_t>();
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (value->is_string()) return parse_u32_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::uint32_t> custom_model_context_window(const CustomProviderModelDetails& details) {
  if (details.context_window) {
    if (auto v = json_value_as_u32(&*details.context_window)) return v;
  }
  if (details.limit && details.limit->is_object()) {
    for (const char* key : {"contextWindow", "context", "tokens"}) {
      auto it = details.limit->find(key);
      if (it == details.limit->end()) continue;
      if (auto v = json_value_as_u32(&*it)) return v;
    }
  }
  return std::nullopt;
}

std::map<std::string, std::uint32_t> custom_provider_context_windows(const CustomProvider& provider) {
  std::map<std::string, std::uint32_t> out;
  for (const auto& [id, details] : custom_provider_model_details(provider.models)) {
    if (auto window = custom_model_context_window(*details)) out[id] = *window;
  }
  return out;
}

BodyOverrides provider_options_body_overrides(const ProviderOptions& options) {
  BodyOverrides out;
  out.omit_body_fields = options.omit_body_fields;
  out.body = options.body.is_object() ? options.body : json::Value::object();
  out.extra_body = options.extra_body.is_object() ? options.extra_body : json::Value::object();
  return out;
}

RequestOptions custom_provider_request_options(const CustomProvider& provider) {
  RequestOptions out;
  out.body_overrides = provider_options_body_overrides(provider.options);
  BodyOverrides& b = out.body_overrides;
  if (provider.thinking_enabled) {
    json::Value thinking = json::Value::object();
    thinking["type"] = *provider.thinking_enabled ? "enabled" : "disabled";
    b.extra_body["thinking"] = std::move(thinking);
    if (*provider.thinking_enabled) {
      if (std::find(b.omit_body_fields.begin(), b.omit_body_fields.end(), "temperature") == b.omit_body_fields.end()) {
        b.omit_body_fields.emplace_back("temperature");
      }
      const bool xhigh =
          provider.thinking_effort && text::ascii_iequals(text::trim(*provider.thinking_effort), "xhigh");
      b.body["reasoning_effort"] = xhigh ? "xhigh" : "high";
    }
  }
  const json::Value& headers = provider.options.headers;
  if (headers.is_object()) {
    auto cursor = headers.begin();
    while (auto pair = config_map_walk(headers, cursor)) out.headers.push_back(std::move(*pair));
  }
  return out;
}

std::map<std::string, BodyOverrides> custom_provider_model_overrides(const CustomProvider& provider) {
  std::map<std::string, BodyOverrides> out;
  for (const auto& [id, details] : custom_provider_model_details(provider.models)) {
    out[id] = provider_options_body_overrides(details->options);
  }
  return out;
}

ResolvedCustomProvider resolved_request_settings(const CustomProvider& entry, ProviderFormat format) {
  ResolvedCustomProvider r;
  RequestOptions options = custom_provider_request_options(entry);
  r.name = entry.name;
  r.format = format;
  r.base_url = entry.base_url;
  r.api_key = entry.api_key;
  r.model = entry.model;
  r.headers = std::move(options.headers);
  r.body_overrides = std::move(options.body_overrides);
  r.model_profiles = entry.model_profiles;
  r.context_windows = custom_provider_context_windows(entry);
  r.model_overrides = custom_provider_model_overrides(entry);
  r.use_websocket = entry.use_websocket;
  r.request_scoped_transient_context = entry.request_scoped_transient_context.value_or(true);
  return r;
}

ProviderResolution resolve_custom_provider(const std::filesystem::path& config_dir,
                                           const std::optional<std::string>& requested_name) {
  auto config = read_config_json(config_file_path(config_dir));
  if (!config) return std::move(config).error();
  if (!config->has_value()) return NotConfigured{};
  const TavikConfig& cfg = **config;
  const std::optional<std::string>& wanted = requested_name ? requested_name : cfg.active_custom_provider;
  if (!wanted) return NotConfigured{};

  const auto match = std::find_if(cfg.custom_providers.begin(), cfg.custom_providers.end(),
                                  [&](const CustomProvider& p) { return p.name == *wanted; });
  if (match == cfg.custom_providers.end()) {
    return Error("tavik config.json has no customProviders[] entry named `" + *wanted + "` — available: [" +
                 join_names(cfg.custom_providers) + "]; run `tavik` to re-register or pass a valid --provider value");
  }
  const CustomProvider& entry = *match;

  ProviderFormat format = ProviderFormat::OpenAI;
  if (entry.format) {
    auto parsed = parse_provider_format(*entry.format);
    if (!parsed) {
      return Error("unknown provider format `" + *entry.format +
                   "` in tavik config.json (supported: openai, openai-responses, riradidud)");
    }
    format = *parsed;
  }

  ResolvedCustomProvider r = resolved_request_settings(entry, format);
  if (entry.api_key == kOpenAIOAuthTokenMarker) {
    auto creds = read_credentials(config_dir);
    if (!creds) return std::move(creds).error();
    if (!creds->openai_oauth) {
      return Error("tavik config points at OpenAI OAuth provider `" + entry.name +
                   "` but no openaiOAuth entry exists in .credentials.json — run `tavik` and `/login` first");
    }
    if (creds->openai_oauth->access_token.empty()) {
      return Error("tavik OpenAI OAuth access token is empty — run `tavik` and `/login`");
    }
    r.api_key = creds->openai_oauth->access_token;
    r.oauth = CustomProviderOAuth{creds->openai_oauth->expires_at, creds->openai_oauth->refresh_token};
  }
  return r;
}

bool stored_sign_in_missing(const std::filesystem::path& config_dir, const std::optional<std::string>& requested_name) {
  auto config = read_config_json(config_file_path(config_dir));
  if (!config || !config->has_value()) return false;
  const TavikConfig& cfg = **config;
  const std::optional<std::string>& wanted = requested_name ? requested_name : cfg.active_custom_provider;
  if (!wanted) return false;
  const auto match = std::find_if(cfg.custom_providers.begin(), cfg.custom_providers.end(),
                                  [&](const CustomProvider& p) { return p.name == *wanted; });
  if (match == cfg.custom_providers.end() || match->api_key != kOpenAIOAuthTokenMarker) return false;
  if (match->format && !parse_provider_format(*match->format)) return false;
  auto creds = read_credentials(config_dir);
  if (!creds) return false;
  return !creds->openai_oauth || creds->openai_oauth->access_token.empty();
}

std::string request_api_key(const ResolvedCustomProvider& provider) {
  if (provider.oauth) return provider.api_key;
  return expand_env_reference(provider.api_key);
}

std::optional<std::string> read_active_custom_provider(const std::filesystem::path& config_dir) {
  auto config = read_config_json(config_file_path(config_dir));
  if (!config || !config->has_value()) return std::nullopt;
  return (**config).active_custom_provider;
}

std::string mask_api_key(std::string_view key) {
  if (key.empty()) return "****";
  if (key.front() == '$') return std::string(key);
  const std::size_t count = text::scalar_count(key);
  if (count > 8) {
    std::string out(text::take_scalars(key, 4));
    out += "...";
    out += key.substr(text::scalar_offset(key, count - 4));
    return out;
  }
  return "****";
}

CustomProviderSummary custom_provider_summary(const CustomProvider& provider) {
  CustomProviderSummary s;
  s.name = provider.name;
  s.format = provider.format.value_or("openai");
  s.base_url = provider.base_url;
  s.api_key = provider.api_key;
  s.model = provider.model;
  s.models = custom_provider_model_names(provider.models);
  return s;
}

std::vector<CustomProviderSummary> list_custom_providers(const std::filesystem::path& config_dir) {
  std::vector<CustomProviderSummary> out;
  auto config = read_config_json(config_file_path(config_dir));
  if (!config || !config->has_value()) return out;
  for (const auto& p : (**config).custom_providers) out.push_back(custom_provider_summary(p));
  return out;
}

}  // namespace tavik::config
