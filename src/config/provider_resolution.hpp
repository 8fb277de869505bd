#pragma once
// Which custom provider a session talks to, turned into the flat record the model client is
// built from; the references to environment variables in configuration values; the masked
// display form of an API key; and the provider list for display.
//
// Resolution hands `apiKey` over as written: a reference such as "$DEEPSEEK_API_KEY" is expanded
// by whoever sends it (expand_env_reference), and "$OPENAI_OAUTH_TOKEN" is not a variable but the
// marker for the stored OAuth access token. Header values are expanded here.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/custom_provider.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::config {

// The 19 characters that mark an entry whose key is the stored OpenAI OAuth access token.
inline constexpr std::string_view kOpenAIOAuthTokenMarker = "$OPENAI_OAUTH_TOKEN";

enum class ProviderFormat { OpenAI, OpenAIResponses, Riradidud };

// "openai", "openai-responses", "riradidud".
std::string_view provider_format_name(ProviderFormat format);
// Exact (case-sensitive) names only.
std::optional<ProviderFormat> parse_provider_format(std::string_view name);

struct CustomProviderOAuth {
  std::optional<std::uint64_t> expires_at;  // milliseconds since the Unix epoch
  std::optional<std::string> refresh_token;
};

struct BodyOverrides {
  std::vector<std::string> omit_body_fields;
  json::Value body = json::Value::object();
  json::Value extra_body = json::Value::object();
};

struct ResolvedCustomProvider {
  std::string name;
  ProviderFormat format = ProviderFormat::OpenAI;
  std::string base_url;
  std::string api_key;  // never log; show only through mask_api_key
  std::optional<CustomProviderOAuth> oauth;
  std::string model;
  std::vector<std::pair<std::string, std::string>> headers;
  BodyOverrides body_overrides;
  std::map<std::string, ModelProfile> model_profiles;
  std::map<std::string, std::uint32_t> context_windows;
  std::map<std::string, BodyOverrides> model_overrides;
  bool use_websocket = false;
  bool request_scoped_transient_context = true;
};

// No custom provider applies: the caller falls back to the environment keys.
struct NotConfigured {};

using ProviderResolution = std::variant<ResolvedCustomProvider, NotConfigured, Error>;

// The provider named by `requested_name` (the --provider value, used verbatim) or else by
// `activeCustomProvider`: the first entry of that exact name. A missing config.json, or no name
// at all, is NotConfigured. Reads config.json (and .credentials.json for an OAuth provider);
// writes nothing.
ProviderResolution resolve_custom_provider(const std::filesystem::path& config_dir,
                                           const std::optional<std::string>& requested_name);

// Whether the provider this resolution would pick is one on the stored OpenAI sign-in whose
// token is not there (no openaiOAuth entry, or an empty access token): the one resolution error
// that signing in again mends. False for every other outcome, an unreadable file included.
bool stored_sign_in_missing(const std::filesystem::path& config_dir, const std::optional<std::string>& requested_name);

// The key to send: `api_key` with an environment reference ("$NAME", "${NAME}") replaced by the
// variable's value; the stored OAuth token as it is.
std::string request_api_key(const ResolvedCustomProvider& provider);

// `activeCustomProvider` of config.json; none when missing, unreadable or absent.
std::optional<std::string> read_active_custom_provider(const std::filesystem::path& config_dir);

// "${NAME}" or "$NAME" (NAME of ASCII letters, digits and "_") is the variable's value, empty when
// unset or not valid UTF-8; anything else is returned unchanged.
std::string expand_env_reference(std::string_view value);

// One step of the header filter over a `headers` object, walked in key order from `cursor`:
// names host, accept, content-type, authorization and content-length (any case) are skipped, as
// are values that are not strings and values that expand to nothing. nullopt when exhausted.
std::optional<std::pair<std::string, std::string>> config_map_walk(const json::Value& headers,
                                                                   json::Value::const_iterator& cursor);

// A JSON integer 0..2^32-1, or a string holding one (trimmed, optional "+").
std::optional<std::uint32_t> json_value_as_u32(const json::Value* value);
std::optional<std::uint32_t> custom_model_context_window(const CustomProviderModelDetails& details);
std::map<std::string, std::uint32_t> custom_provider_context_windows(const CustomProvider& provider);

BodyOverrides provider_options_body_overrides(const ProviderOptions& options);
struct RequestOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  BodyOverrides body_overrides;
};
// The entry's headers (filtered, expanded) and body overrides with the thinking settings applied.
RequestOptions custom_provider_request_options(const CustomProvider& provider);
std::map<std::string, BodyOverrides> custom_provider_model_overrides(const CustomProvider& provider);

// The entry's settings as the provider is built from them, apart from the credential: name,
// format (given: the caller has read it), base URL, model, headers and body settings for the
// provider and per model, profiles, windows and transport switches. `api_key` is the entry's
// own text, `oauth` none.
ResolvedCustomProvider resolved_request_settings(const CustomProvider& entry, ProviderFormat format);

// The display form of an API key: a "$" reference whole; more than eight characters as the
// first four, "..." and the last four; anything else "****".
std::string mask_api_key(std::string_view key);

struct CustomProviderSummary {
  std::string name;
  std::string format;  // "openai" when absent
  std::string base_url;
  std::string api_key;  // unmasked: mask before showing
  std::string model;
  std::vector<std::string> models;
};

CustomProviderSummary custom_provider_summary(const CustomProvider& provider);

// One summary per entry in file order; an unreadable or missing config.json gives none.
std::vector<CustomProviderSummary> list_custom_providers(const std::filesystem::path& config_dir);

}  // namespace tavik::config
