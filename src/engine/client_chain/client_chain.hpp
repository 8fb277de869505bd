#pragma once
// Turns the user's configuration and environment into the model client of one engine session:
// which provider and model, the session's context window, and the chain of client layers every
// model request passes through:
//
//   RequestLoggingLayer -> RetryLayer -> ProviderAdapter -> provider
//
// Every front end (the terminal interface, the protocol host, background workers) builds its
// session's client here, so they all talk to the same provider the same way.
//
// Provider choice: the custom provider named by the `provider` option, else `activeCustomProvider`
// of config.json; without one, the first model key set in the environment (RIRADIDUD_API_KEY,
// DEEPSEEK_API_KEY, OPENAI_API_KEY). This build speaks the Riradidud Messages format; a provider
// of another format is refused with a sentence that says so. Compaction and outbound context
// pruning are not part of this build: the chain has no pruning layer and no compactors.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/retry.hpp"
#include "config/provider_resolution.hpp"
#include "platform/base/error.hpp"

namespace tavik::engine::wiring {

struct LaunchOptions {
  std::optional<std::string> provider;     // a custom provider's name
  std::optional<std::string> model;        // overrides every other model source
  std::optional<std::string> working_dir;  // absent: the process's current directory
};

// The session's context window and the estimated input size at which compaction may run.
struct ContextBudget {
  std::uint32_t context_window = 0;
  std::uint32_t auto_compact_threshold = 0;
  bool auto_compact_enabled = true;
  std::map<std::string, std::uint32_t> model_windows;  // the provider's per-model windows
};

// 80 % of W up to 20000; 80 % of (W - 20000) up to 400000; W - 400000 above (integer percent).
std::uint32_t auto_compact_floor(std::uint32_t window);
// TAVIK_CONTEXT_WINDOW's rule: an optional "+" and decimal digits fitting 32 bits; anything else
// (blanks, a sign alone, "-", too large, empty, unset) is none.
std::optional<std::uint32_t> parse_context_window_override(const char* value);

// What a provider construction hands to the chain assembly.
struct ProviderParts {
  config::ProviderFormat format = config::ProviderFormat::Riradidud;
  std::string source_label;  // "env" or the custom provider's name
  std::string model;
  std::string small_model;
  std::shared_ptr<api::ModelClient> provider_client;  // the provider adapter
  std::map<std::string, config::ModelProfile> model_profiles;
  std::map<std::string, std::uint32_t> model_windows;
  std::string working_dir;
};

// Read by the interface, the turn executor and compaction under `mutex`.
struct RuntimeModelConfig {
  std::string source_label;
  std::string model;
  std::string small_model;
  std::shared_ptr<api::ModelClient> client;
  std::map<std::string, config::ModelProfile> model_profiles;
  std::shared_ptr<ContextBudget> context_budget;
};

struct SharedRuntimeModelConfig {
  mutable std::shared_mutex mutex;
  RuntimeModelConfig config;

  RuntimeModelConfig read() const {
    std::shared_lock lock(mutex);
    return config;
  }
};

struct BuiltProvider {
  std::string model;
  std::string source_label;
  std::string small_model;
  std::shared_ptr<api::ModelClient> client;  // the outermost layer
  api::RetryNotifier retry_status;
  std::shared_ptr<ContextBudget> context_budget;
  std::shared_ptr<SharedRuntimeModelConfig> runtime_config;
  std::map<std::string, config::ModelProfile> model_profiles;
  config::ProviderFormat format = config::ProviderFormat::Riradidud;
};

// Logs each request's start, success and failure with the provider's name.
class RequestLoggingLayer final : public api::ForwardingClient {
 public:
  explicit RequestLoggingLayer(std::shared_ptr<api::ModelClient> inner) : ForwardingClient(std::move(inner)) {}
  async::Task<api::ModelResult<api::ModelStream>> stream(api::ModelRequest request) const override;

 protected:
  std::shared_ptr<api::ModelClient> rewrap(std::shared_ptr<api::ModelClient> derived_inner) const override;
};

// The session's client from the configuration directory's provider or the environment keys.
// Errors: the provider resolution's own; "no model credentials found — set RIRADIDUD_API_KEY,
// DEEPSEEK_API_KEY, or OPENAI_API_KEY (with optional DEEPSEEK_BASE_URL / OPENAI_BASE_URL)"; a
// provider format this build does not speak.
Result<BuiltProvider> build_provider(LaunchOptions options);
// The same with the configuration directory given.
Result<BuiltProvider> build_provider_in(const std::filesystem::path& config_dir, LaunchOptions options);

// Context window, budget, client chain and runtime configuration. Never fails.
BuiltProvider assemble_model_runtime(ProviderParts parts);

// True when `url` (trimmed, trailing slashes removed, ASCII-lowercased) is the OpenAI API's
// default base URL or lies below it; an empty URL is the default only for the "openai" format.
bool is_openai_default_base_url(config::ProviderFormat format, std::string_view url);

inline constexpr std::string_view kOpenAIDefaultBaseUrl = "https://api.openai.com";

}  // namespace tavik::engine::wiring
