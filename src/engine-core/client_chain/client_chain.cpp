/*
 * Chooses a model provider from the configuration or, when that names none, from environment
 * variables, and wraps it in the layers a session talks through. Both roads fill the same set of
 * parts, and one assembly step turns these into a client chain, a context record and a shared
 * runtime configuration. Calls enter the chain at the logging layer, pass through retry and
 * pruning, and end at the provider adapter. The fast-mode flag and the retry notifier are created
 * here and handed both to the inner layers and to the caller. A preview function follows the same
 * choice without building clients.
 */
#include "engine-core/client_chain/client_chain.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "engine-core/context/local_compactor.hpp"
#include "api/openai/custom_provider.hpp"
#include "api/provider_helpers.hpp"
#include "api/openai/provider.hpp"
#include "api/riradidud/provider.hpp"
#include "engine-core/client_chain/keshro_refresher.hpp"
#include "engine-core/client_chain/prune_config.hpp"
#include "engine-core/client_chain/responses_provider.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/preferences.hpp"
#include "engine-core/prompt/environment.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"
#include "config/model_roles.hpp"

namespace tavik::engine::wiring {

namespace {

constexpr std::string_view kWiringTarget = "tavik::tui::wiring";
constexpr std::string_view kNoCredentials =
    "no model credentials found \xE2\x80\x94 set RIRADIDUD_API_KEY, DEEPSEEK_API_KEY, or OPENAI_API_KEY (with "
    "optional DEEPSEEK_BASE_URL / OPENAI_BASE_URL)";
constexpr std::string_view kDefaultRiradidudModel = "verado-zodiro-4-6";
constexpr std::string_view kDefaultOpenAIModel = "gpt-4o";
constexpr std::string_view kDefaultDeepSeekModel = "deepseek-v4-flash";

// A variable counts as set when it exists, is valid UTF-8 and is not empty.
std::optional<std::string> env_set(const char* name) {
  std::optional<std::string> value = env::utf8(name);
  // Treating empty as unset lets the choice of key move on: with RIRADIDUD_API_KEY empty and
  // OPENAI_API_KEY filled, the OpenAI key is used.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Uses the error-code form of current_path, so a working directory that cannot be read gives "."
// instead of an exception.
std::string working_dir_of(const LaunchOptions& options) {
  if (options.working_dir) return *options.working_dir;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

std::shared_ptr<api::ModelClient> riradidud_client(std::string base_url, std::string api_key,
                                                   bool request_scoped_transient_context) {
  auto options = api::riradidud::default_config();
  // An empty URL leaves the endpoint from default_config in place; the environment road relies on
  // this by passing none.
  if (!base_url.empty()) options.base_url = std::move(base_url);
  options.api_key = std::move(api_key);
  options.request_scoped_transient_context = request_scoped_transient_context;
  options.idle_timeout = stream_idle_timeout();
  auto [provider, http] = api::riradidud::build_provider(std::move(options));
  return std::make_shared<api::ProviderAdapter>(std::move(provider), std::move(http));
}

std::shared_ptr<api::ModelClient> chat_client(api::openai::ChatProviderOptions options) {
  options.idle_timeout = stream_idle_timeout();
  auto [provider, http] = api::openai::build_provider(std::move(options));
  return std::make_shared<api::ProviderAdapter>(std::move(provider), std::move(http));
}

// An "openai"-format custom provider: endpoint, key, headers and body settings, the provider's
// and each model's own, as the configuration gives them.
std::shared_ptr<api::ModelClient> chat_client_for(const config::ResolvedCustomProvider& provider,
                                                  const FastModeCell& fast_mode) {
  auto options = api::openai::chat_options_for_custom_provider(provider);
  // The cell is shared, not its value at this moment, and is null when the endpoint does not offer
  // fast mode.
  options.priority_switch = fast_mode;
  // The endpoint's URL decides here, whatever the provider is called. The on/off switch that the
  // environment road consults for its session client is not read in this function.
  if (is_deepseek_endpoint(provider.base_url)) apply_deepseek_thinking_mode(options);
  return chat_client(std::move(options));
}

// Which environment key decides the environment road, and what it gives.
struct EnvChoice {
  // The kind also settles the default model, the wire format and whether fast mode is offered, so
  // a new kind needs a case in each of these places.
  enum class Kind { Riradidud, DeepSeek, OpenAI } kind = Kind::Riradidud;
  std::string key;
  std::string base_url;       // empty for Riradidud: its default endpoint
  bool base_url_set = false;  // OPENAI_BASE_URL given
};

// A base-URL variable counts when it is set to valid UTF-8, even when empty.
std::optional<EnvChoice> read_env_choice() {
  // The order of these checks is the precedence: Riradidud, then DeepSeek, then OpenAI. With both
  // DEEPSEEK_API_KEY and OPENAI_API_KEY set, DeepSeek is chosen and the OpenAI variables are not
  // looked at.
  if (auto key = env_set("RIRADIDUD_API_KEY")) return EnvChoice{EnvChoice::Kind::Riradidud, std::move(*key), {}, false};
  if (auto key = env_set("DEEPSEEK_API_KEY")) {
    auto base = tavik::env::utf8("DEEPSEEK_BASE_URL");
    return EnvChoice{EnvChoice::Kind::DeepSeek, std::move(*key), base ? *base : std::string(kDeepSeekDefaultBaseUrl),
                     base.has_value()};
  }
  if (auto key = env_set("OPENAI_API_KEY")) {
    auto base = tavik::env::utf8("OPENAI_BASE_URL");
    // An unset URL and an empty one both give an empty string, so the flag is what tells them
    // apart later.
    return EnvChoice{EnvChoice::Kind::OpenAI, std::move(*key), base.value_or(std::string()), base.has_value()};
  }
  return std::nullopt;
}

// The provider adapter for an environment choice. The session's own provider gets DeepSeek's
// thinking conversion when the switch is on; the compactor's provider does not.
std::shared_ptr<api::ModelClient> env_client(const EnvChoice& choice, const FastModeCell& fast_mode,
                                             bool fast_mode_applies, bool for_session) {
  switch (choice.kind) {
    case EnvChoice::Kind::Riradidud:
      return riradidud_client({}, choice.key, true);
    case EnvChoice::Kind::DeepSeek: {
      auto options = api::openai::config_for_endpoint(choice.base_url, choice.key);
      options.body_options = deepseek_body_options_from_env();
      if (for_session && deepseek_thinking_enabled()) apply_deepseek_thinking_mode(options);
      return chat_client(std::move(options));
    }
    case EnvChoice::Kind::OpenAI: {
      auto options = api::openai::default_config();
      // The base URL is taken as written, even when empty or padded.
      if (choice.base_url_set) options.base_url = choice.base_url;
      options.api_key = choice.key;
      // The session and the summariser pass the cell whether or not the endpoint offers the tier,
      // so this check is what keeps it from other endpoints.
      if (fast_mode_applies) options.priority_switch = fast_mode;
      return chat_client(std::move(options));
    }
  }
  return nullptr;
}

// An empty TAVIK_MODEL or DEEPSEEK_MODEL counts as unset: a request naming no model is refused
// by every provider, with an error that does not point back at the variable, where the preset's
// default model works. `/provider use default` reads the variables by the same rule.
std::string env_default_model(const EnvChoice& choice) {
  // TAVIK_MODEL overrides whichever key was chosen, while DEEPSEEK_MODEL counts just for a
  // DeepSeek choice.
  if (auto model = env_set("TAVIK_MODEL")) return *model;
  switch (choice.kind) {
    case EnvChoice::Kind::Riradidud:
      return std::string(kDefaultRiradidudModel);
    case EnvChoice::Kind::DeepSeek:
      if (auto model = env_set("DEEPSEEK_MODEL")) return *model;
      return std::string(kDefaultDeepSeekModel);
    case EnvChoice::Kind::OpenAI:
      return std::string(kDefaultOpenAIModel);
  }
  return {};
}

// Resolves the "small" role against the profiles and falls back to the session's model when that
// gives an empty name, so the result is empty only if the model is.
std::string small_model_of(const std::map<std::string, config::ModelProfile>& profiles, const std::string& model) {
  std::string small = config::model_roles::resolve_role_model(profiles, "small", model).first;
  return small.empty() ? model : small;
}

}  // namespace

// Accepts a plain decimal number with at most one leading plus, and the whole text must be
// consumed. "+200000" gives 200000; "200k", " 200000", "++5", "-5" and 4294967296, which is one
// past the 32-bit range, give nothing. "0" parses and counts as a value.
std::optional<std::uint32_t> parse_context_window_override(const char* value) {
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

bool is_openai_default_base_url(config::ProviderFormat format, std::string_view url) {
  std::string_view trimmed = text::trim(url);
  // A blank URL means the format's own default endpoint, which is OpenAI's just for the OpenAI
  // format.
  if (trimmed.empty()) return format == config::ProviderFormat::OpenAI;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // Text made of slashes alone was not blank above but is empty now; it names no endpoint, so the
  // blank rule must not apply to it.
  if (trimmed.empty()) return false;
  std::string lowered(trimmed);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Past the default URL the next character must be a slash, so a longer host or path segment that
  // merely begins with the same text does not match. The comparison is against lowered text, so
  // the constant has to be in lower case.
  return lowered == kOpenAIDefaultBaseUrl ||
         (lowered.starts_with(kOpenAIDefaultBaseUrl) && lowered[kOpenAIDefaultBaseUrl.size()] == '/');
}

bool read_fast_mode(const std::filesystem::path& config_dir) { return config::read_service_tier(config_dir); }

namespace {

// Fast mode is a priority tier of OpenAI's own endpoints (and of the ChatGPT backend an OpenAI
// sign-in talks to); other endpoints would refuse or ignore it.
bool offers_fast_mode(const config::ResolvedCustomProvider& provider) {
  return provider.format != config::ProviderFormat::Riradidud &&
         ((provider.oauth && provider.base_url.find(kChatGptBackendHostPath) != std::string::npos) ||
          is_openai_default_base_url(provider.format, provider.base_url));
}

bool offers_fast_mode(const EnvChoice& choice) {
  // Without a base URL the default endpoint is used, which offers the tier; a given one has to
  // pass the URL test, and an empty one does.
  return choice.kind == EnvChoice::Kind::OpenAI &&
         (!choice.base_url_set || is_openai_default_base_url(config::ProviderFormat::OpenAI, choice.base_url));
}

}  // namespace

// Both roads end here with the client, model and format already filled in. It takes the parts by
// value and empties them as it goes, so a field needed twice is copied first and moved at its last
// use.
BuiltProvider assemble_model_runtime(ProviderParts parts) {
  // 1. The context window.
  std::uint32_t window = 0;
  bool from_override = false;
  // Trimming serves the window lookup alone: " gpt-4o " finds the entry for "gpt-4o", while the
  // name as written goes into the records below.
  const std::string trimmed_model(text::trim(parts.model));
  const std::optional<std::string> configured_window = env::get("TAVIK_CONTEXT_WINDOW");
  // The first source that answers wins: the environment override, then the window configured for
  // this model, then a guess from format and name. An override that does not parse falls through
  // to the next source as if unset.
  if (auto forced = parse_context_window_override(configured_window ? configured_window->c_str() : nullptr)) {
    window = *forced;
    from_override = true;
    log::info(kWiringTarget, "context window override from env", {{"context_window", std::to_string(window)}});
  } else if (auto it = parts.model_windows.find(trimmed_model);
             !trimmed_model.empty() && it != parts.model_windows.end()) {
    window = it->second;
    log::info(kWiringTarget, "context window resolved from provider model config",
              {{"context_window", std::to_string(window)}, {"model", parts.model}});
  } else {
    window = parts.format == config::ProviderFormat::Riradidud ? 1000000 : infer_context_window(parts.model);
    log::info(kWiringTarget, "context window inferred from model",
              {{"context_window", std::to_string(window)}, {"model", parts.model}});
  }

  // 2. The context record, with the per-model windows it follows unless the window was forced. A
  // sub-agent or teammate may name another configured model; held to the session model's window,
  // its requests would be neither compacted nor fitted before they overflow a smaller window of
  // its own, and the provider would refuse them.
  engine::context_prune::ModelWindows windows;
  if (!from_override) windows.insert(parts.model_windows.begin(), parts.model_windows.end());
  auto prune_state = engine::context_prune::new_prune_state(engine::context_prune::PruneLevel::Conservative, window,
                                                            std::move(windows));
  // Taken before the state is moved into the pruning layer below, so that the layer, the runtime
  // record and the caller refer to the same context.
  auto context = prune_state->context;

  // 3. The chain, innermost first. Pruning sits inside the retry layer, so every attempt is
  // pruned afresh.
  auto pruned = std::make_shared<engine::context_prune::ContextPruneLayer>(
      parts.provider_client, std::move(prune_state), prune_config_from_env());
  api::RetryNotifier retry_status;
  // Calling an empty std::function throws, and just the Responses road sets this one. The provider
  // there receives the same notifier as the retry layer and the caller.
  if (parts.share_retry_notifier) parts.share_retry_notifier(retry_status);
  auto retry = std::make_shared<api::RetryLayer>(api::retry_config_from_env(), std::move(pruned), retry_status);
  // The name is copied in a statement of its own because the next one moves the retry layer;
  // within a single call the move could be evaluated before the name is read.
  std::string label(retry->name());
  auto client = std::make_shared<RequestLoggingLayer>(std::move(label), std::move(retry));

  // 6. Publication. The compactors are held by the runtime configuration alone.
  RuntimeModelConfig record;
  record.provider = parts.source_label;
  record.model = parts.model;
  // The model option, or the credentials' default, is sent as it is.
  record.requested_model = parts.model;
  record.model_display_name = engine::model_display_name(parts.model);
  record.knowledge_cutoff = engine::knowledge_cutoff_for_model(parts.model);
  // Only models behind the Responses format generate images.
  if (api::provider::supports_image_generation(parts.format != config::ProviderFormat::OpenAIResponses,
                                               parts.model)) {
    record.generated_images_dir = config::generated_images_dir(parts.working_dir);
    record.image_generation = api::ImageGenerationOptions{};
  }
  // Copied here and moved into the result further down, so the record and the caller hold the same
  // chain.
  record.client = client;
  record.model_profiles = parts.model_profiles;
  record.context_budget = context;
  record.primary_compactor = std::move(parts.primary_compactor);
  record.fallback_compactor = std::move(parts.fallback_compactor);
  auto runtime = std::make_shared<SharedRuntimeModelConfig>();
  // The cell starts out empty and is filled through the same function that later swaps use, so its
  // locking rule has a single home.
  runtime_model::replace_config(*runtime, std::move(record));

  BuiltProvider built;
  built.model = parts.model;
  built.source_label = parts.source_label;
  built.small_model = parts.small_model;
  built.client = std::move(client);
  built.retry_status = retry_status;
  built.context = std::move(context);
  // The provider reads this same cell when fast mode applies, so a change made by the caller
  // reaches a client that is already built. When it does not apply the cell is still returned, but
  // no client was connected to it.
  built.fast_mode_cell = std::move(parts.fast_mode_cell);
  built.fast_mode_applies = parts.fast_mode_applies;
  built.runtime_config = std::move(runtime);
  built.model_profiles = std::move(parts.model_profiles);
  built.format = parts.format;
  return built;
}

// Follows the order of build_provider_in but refreshes no credential and builds no client. A
// configuration error gives no preview rather than falling back to the environment, just as the
// build would fail there.
std::optional<ProviderPreview> preview_provider(const std::filesystem::path& config_dir, const LaunchOptions& options) {
  auto resolution = config::resolve_custom_provider(config_dir, options.provider);
  if (std::holds_alternative<Error>(resolution)) return std::nullopt;
  if (auto* provider = std::get_if<config::ResolvedCustomProvider>(&resolution)) {
    // The flag is true when the endpoint offers fast mode and the saved setting is on; the setting
    // alone is not enough.
    return ProviderPreview{provider->name, options.model ? *options.model : provider->model,
                           offers_fast_mode(*provider) && read_fast_mode(config_dir)};
  }
  auto choice = read_env_choice();
  if (!choice) return std::nullopt;
  return ProviderPreview{"env", options.model ? *options.model : env_default_model(*choice),
                         offers_fast_mode(*choice) && read_fast_mode(config_dir)};
}

namespace runtime_model {

// Returns a copy made under the shared lock, so a reader keeps one consistent record, and the
// handles in it stay alive even if the cell is replaced meanwhile.
RuntimeModelConfig read_config(const SharedRuntimeModelConfig& cell) {
  std::shared_lock lock(cell.mutex);
  return cell.config;
}

void replace_config(SharedRuntimeModelConfig& cell, RuntimeModelConfig config) {
  // Declared outside the locked block so that it is destroyed after the lock is released. Dropping
  // the last handle to a client can run long destructors, and one that came back to this cell
  // would deadlock if the mutex were still held.
  RuntimeModelConfig dropped;
  {
    std::unique_lock lock(cell.mutex);
    dropped = std::exchange(cell.config, std::move(config));
  }
  // The old record's handles are let go outside the lock.
}

}  // namespace runtime_model

async::Task<Result<BuiltProvider>> build_provider(LaunchOptions options) {
  co_return co_await build_provider_in(config::resolve_config_dir(), std::move(options));
}

// Builds from the configured provider if one resolves, and from the environment if none does; a
// resolution error ends the build without trying the environment. Paths and options are taken by
// value because a coroutine can suspend, and references to a caller's temporaries might not
// survive that.
async::Task<Result<BuiltProvider>> build_provider_in(std::filesystem::path config_dir, LaunchOptions options,
                                                     oauth::TokenEndpoint token_endpoint) {
  ProviderParts parts;
  parts.working_dir = working_dir_of(options);
  auto resolution = config::resolve_custom_provider(config_dir, options.provider);

  if (auto* error = std::get_if<Error>(&resolution)) co_return *error;

  if (auto* provider = std::get_if<config::ResolvedCustomProvider>(&resolution)) {
    if (provider->oauth) {
      // Must finish before the clients and compactors below are built from the provider, and a
      // failed refresh ends the build with its error.
      Status refreshed = co_await refresh_oauth_credential_if_due(*provider, config_dir, std::move(token_endpoint));
      if (!refreshed) co_return std::move(refreshed).error();
    }
    // The override is written into the provider itself, before anything reads its model, so the
    // client, the compactors and the recorded model agree. The small model is also resolved from
    // the overridden name.
    if (options.model) provider->model = *options.model;
    parts.format = provider->format;
    parts.source_label = provider->name;
    parts.model = provider->model;
    parts.small_model = small_model_of(provider->model_profiles, parts.model);
    log::info("tavik::cli", "tavik-cli: resolved active provider from tavik config",
              {{"provider", provider->name},
               {"format", config::provider_format_name(provider->format)},
               {"model", parts.model},
               {"base_url", provider->base_url},
               {"oauth", provider->oauth ? "true" : "false"}});
    // A cell is created even for endpoints without the tier, since the caller gets one in either
    // case; the clients get a null pointer instead when it does not apply.
    parts.fast_mode_cell = std::make_shared<std::atomic<bool>>(read_fast_mode(config_dir));
    parts.fast_mode_applies = offers_fast_mode(*provider);
    FastModeCell fast_mode = parts.fast_mode_applies ? parts.fast_mode_cell : nullptr;
    if (provider->format == config::ProviderFormat::OpenAIResponses) {
      auto [responses, http] = build_responses_provider(*provider, fast_mode, config_dir);
      // The lambda keeps its own copy of the pointer and has to be made before the next line moves
      // the original into the adapter.
      parts.share_retry_notifier = [responses](const api::RetryNotifier& n) { responses->set_retry_notifier(n); };
      parts.provider_client = std::make_shared<api::ProviderAdapter>(std::move(responses), std::move(http));
      parts.primary_compactor = responses_remote_compactor(*provider, parts.small_model, fast_mode, config_dir);
      // The other formats leave the fallback compactor unset.
      parts.fallback_compactor = responses_summary_compactor(*provider, parts.small_model, fast_mode, config_dir);
    } else {
      parts.provider_client = provider->format == config::ProviderFormat::OpenAI
                                  ? chat_client_for(*provider, fast_mode)
                                  : riradidud_client(provider->base_url, config::request_api_key(*provider),
                                                     provider->request_scoped_transient_context);
      parts.primary_compactor = build_summary_compactor(*provider, parts.small_model, fast_mode);
    }
    parts.model_profiles = provider->model_profiles;
    // These windows serve two purposes: sizing the context for the session's model and following
    // sub-agents that name another configured model.
    parts.model_windows = provider->context_windows;
    co_return assemble_model_runtime(std::move(parts));
  }

  log::debug("tavik::cli",
             "tavik-cli: no tavik config found, falling back to env vars (RIRADIDUD_API_KEY / DEEPSEEK_API_KEY / "
             "OPENAI_API_KEY)");
  auto choice = read_env_choice();
  if (!choice) co_return Error(std::string(kNoCredentials));
  parts.source_label = "env";
  parts.format =
      choice->kind == EnvChoice::Kind::Riradidud ? config::ProviderFormat::Riradidud : config::ProviderFormat::OpenAI;
  parts.model = options.model ? *options.model : env_default_model(*choice);
  // The environment road has no model profiles from which a small role could be resolved, so the
  // session's model fills that place too.
  parts.small_model = parts.model;
  parts.fast_mode_cell = std::make_shared<std::atomic<bool>>(read_fast_mode(config_dir));
  parts.fast_mode_applies = offers_fast_mode(*choice);
  parts.provider_client = env_client(*choice, parts.fast_mode_cell, parts.fast_mode_applies, true);
  // The summariser talks to the same endpoint through a provider of its own, read afresh.
  if (auto again = read_env_choice()) {
    parts.primary_compactor = std::make_shared<engine::context_prune::LocalCompactor>(
        parts.model, env_client(*again, parts.fast_mode_cell, offers_fast_mode(*again), false),
        api::ReasoningEffort::Low);
  }
  // No configured windows exist on this road, so the window comes from the override or is derived
  // from the format and model name.
  co_return assemble_model_runtime(std::move(parts));
}

}  // namespace tavik::engine::wiring
