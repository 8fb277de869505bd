#pragma once
// Turns the user's configuration and environment into the model client of one engine session:
// which provider and model, the session's context window, and the chain of client layers every
// model request passes through:
//
//   RequestLoggingLayer -> RetryLayer -> ContextPruneLayer -> ProviderAdapter -> provider
//
// The pruning layer starts at the Conservative level with the settings of prune_config.hpp; its
// shared state is the client's `prune_state()`.
//
// Every front end (the terminal interface, the protocol host, background workers) builds its
// session's client here, so they all talk to the same provider the same way.
//
// Provider choice: the custom provider named by the `provider` option, else `activeCustomProvider`
// of config.json; without one, the first model key set in the environment (RIRADIDUD_API_KEY,
// DEEPSEEK_API_KEY, OPENAI_API_KEY). Riradidud Messages, Chat Completions and Responses
// (responses_provider.hpp) providers are built here. Each session also gets its conversation
// compactors (a summariser over a provider of its own).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/compact.hpp"
#include "engine-core/context/context_state.hpp"
#include "api/request_logging.hpp"
#include "api/retry.hpp"
#include "config/provider_resolution.hpp"
#include "engine-core/client_chain/construction_helpers.hpp"
#include "oauth/token_endpoint.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::engine::wiring {

struct LaunchOptions {
  std::optional<std::string> provider;     // a custom provider's name
  std::optional<std::string> model;        // overrides every other model source
  std::optional<std::string> working_dir;  // absent: the process's current directory
};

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
  FastModeCell fast_mode_cell;
  bool fast_mode_applies = false;  // only then does any provider hold the cell
  api::SharedCompactor primary_compactor;
  api::SharedCompactor fallback_compactor;
  std::map<std::string, config::ModelProfile> model_profiles;
  std::map<std::string, std::uint32_t> model_windows;
  std::string working_dir;
  // Hands the chain's retry notifier to a provider that reports retries of its own (Responses
  // over WebSocket).
  std::function<void(const api::RetryNotifier&)> share_retry_notifier;
};

// Which provider and model the session talks to, through which client, with the extras that
// depend on the model. Replaced whole, never changed in place; a snapshot shares the client, the
// context record and the compactors with the stored record.
struct RuntimeModelConfig {
  std::string provider;  // as shown to the user; "env" when the keys come from the environment
  std::string model;     // sent to the provider
  std::string requested_model;  // the model option, or the credentials' default model
  std::optional<std::string> model_display_name;  // absent for unknown models
  std::optional<std::string> knowledge_cutoff;    // "May 2025"; absent for unknown models
  // Both present only for a model that generates images natively.
  std::optional<std::filesystem::path> generated_images_dir;
  std::optional<api::ImageGenerationOptions> image_generation;
  std::shared_ptr<api::ModelClient> client;
  std::map<std::string, config::ModelProfile> model_profiles;  // empty for environment keys
  // The session's context window, compaction threshold and usage: the one record the pruning
  // layer, the query loop and the commands share.
  std::shared_ptr<engine::context_prune::ContextState> context_budget;
  api::SharedCompactor primary_compactor;
  api::SharedCompactor fallback_compactor;
};

struct SharedRuntimeModelConfig {
  mutable std::shared_mutex mutex;
  RuntimeModelConfig config;
};

namespace runtime_model {
// A copy of the stored record, taken under the read lock.
RuntimeModelConfig read_config(const SharedRuntimeModelConfig& cell);
// Stores `config` in place of the record, under the write lock; turns already running keep the
// snapshot they took.
void replace_config(SharedRuntimeModelConfig& cell, RuntimeModelConfig config);
}  // namespace runtime_model

struct BuiltProvider {
  std::string model;
  std::string source_label;
  std::string small_model;
  std::shared_ptr<api::ModelClient> client;  // the outermost layer
  api::RetryNotifier retry_status;
  std::shared_ptr<engine::context_prune::ContextState> context;  // the same record as the runtime's
  FastModeCell fast_mode_cell;
  std::shared_ptr<SharedRuntimeModelConfig> runtime_config;
  std::map<std::string, config::ModelProfile> model_profiles;
  bool fast_mode_applies = false;
  config::ProviderFormat format = config::ProviderFormat::Riradidud;
};

// The chain's outermost layer (request_logging.hpp), labelled with the chain's name.
using api::RequestLoggingLayer;

// config.json's fast-mode setting: `serviceTier` "fast" (any case) or `features.fastMode` true;
// off when the file cannot be read.
bool read_fast_mode(const std::filesystem::path& config_dir);

// The session's client from the configuration directory's provider or the environment keys.
// A provider on the stored OpenAI sign-in whose access token has five minutes or less left is
// refreshed first (the only wait), so the first request does not start with a refusal.
// Errors: the provider resolution's own; the refresh's (keshro_refresher.hpp); "no model
// credentials found — set RIRADIDUD_API_KEY, DEEPSEEK_API_KEY, or OPENAI_API_KEY (with optional
// DEEPSEEK_BASE_URL / OPENAI_BASE_URL)".
// The provider label and model a construction with `options` would settle on, read from
// config.json and the environment without building anything or touching the network (an OAuth
// token is not refreshed): for a front end that shows them before the client is ready. None when
// no provider resolves.
struct ProviderPreview {
  std::string source_label;  // "env" or the custom provider's name
  std::string model;
  bool fast = false;  // the provider offers fast mode and the configuration switches it on
};
std::optional<ProviderPreview> preview_provider(const std::filesystem::path& config_dir, const LaunchOptions& options);

async::Task<Result<BuiltProvider>> build_provider(LaunchOptions options);
// The same with the configuration directory given, and the token endpoint of that refresh.
async::Task<Result<BuiltProvider>> build_provider_in(std::filesystem::path config_dir, LaunchOptions options,
                                                     oauth::TokenEndpoint token_endpoint = {});

// Context window, budget, client chain and runtime configuration. Never fails.
BuiltProvider assemble_model_runtime(ProviderParts parts);

// True when `url` (trimmed, trailing slashes removed, ASCII-lowercased) is the OpenAI API's
// default base URL or lies below it; an empty URL is the default only for the "openai" format.
bool is_openai_default_base_url(config::ProviderFormat format, std::string_view url);

inline constexpr std::string_view kOpenAIDefaultBaseUrl = "https://api.openai.com";
// The ChatGPT backend's Codex endpoint, without its scheme (what fast mode looks for).
inline constexpr std::string_view kChatGptBackendHostPath = "chatgpt.com/backend-api/codex";

}  // namespace tavik::engine::wiring
