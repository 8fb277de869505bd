/*
 * Resolves one provider and model, then wraps the provider's client in retry and logging layers.
 * Control runs from build_provider through build_provider_in, which fills a ProviderParts either
 * from a resolved custom provider or from environment keys, and ends in assemble_model_runtime.
 * That last step derives the context window and compaction threshold and publishes the result
 * twice: in the returned BuiltProvider and in a lockable runtime configuration. Both point to the
 * same client and the same ContextBudget object, so a change to the budget through one is seen
 * through the other.
 */
#include "engine/client_chain/client_chain.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "api/openai/provider.hpp"
#include "api/riradidud/provider.hpp"
#include "config/config_dir.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::wiring {

namespace {

constexpr std::string_view kWiringTarget = "tavik::tui::wiring";
constexpr std::string_view kNoCredentials =
    "no model credentials found \xE2\x80\x94 set RIRADIDUD_API_KEY, DEEPSEEK_API_KEY, or OPENAI_API_KEY (with "
    "optional DEEPSEEK_BASE_URL / OPENAI_BASE_URL)";
// The default models apply only on the environment path, when neither the model option nor
// TAVIK_MODEL gives one.
constexpr std::string_view kDefaultRiradidudModel = "verado-zodiro-4-6";
constexpr std::string_view kDefaultOpenAIModel = "gpt-4o";

// A variable counts as set when it exists, is valid UTF-8 and is not empty.
std::optional<std::string> env_set(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  // The value is copied at once because the pointer from getenv may be invalidated by a later
  // change to the environment.
  std::string text(value);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string working_dir_of(const LaunchOptions& options) {
  if (options.working_dir) return *options.working_dir;
  std::error_code ec;
  // The error_code overload keeps a deleted or unreadable current directory from throwing; "."
  // stands in for it.
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

std::shared_ptr<api::ModelClient> riradidud_client(std::string base_url, std::string api_key,
                                                   bool request_scoped_transient_context) {
  auto options = api::riradidud::default_config();
  // An empty base_url keeps the one from default_config; the environment path relies on this by
  // passing an empty string.
  if (!base_url.empty()) options.base_url = std::move(base_url);
  options.api_key = std::move(api_key);
  options.request_scoped_transient_context = request_scoped_transient_context;
  auto [provider, http] = api::riradidud::build_provider(std::move(options));
  return std::make_shared<api::ProviderAdapter>(std::move(provider), std::move(http));
}

api::openai::BodyOptions body_options_of(const config::BodyOverrides& overrides) {
  api::openai::BodyOptions out;
  out.omit_body_fields = overrides.omit_body_fields;
  // Only JSON objects are taken over; a null or other value leaves the BodyOptions default in
  // place.
  if (overrides.body.is_object()) out.body = overrides.body;
  if (overrides.extra_body.is_object()) out.extra_body = overrides.extra_body;
  return out;
}

std::shared_ptr<api::ModelClient> chat_client(api::openai::ChatProviderOptions options) {
  auto [provider, http] = api::openai::build_provider(std::move(options));
  return std::make_shared<api::ProviderAdapter>(std::move(provider), std::move(http));
}

// An "openai"-format custom provider: headers and body settings come from the resolved entry,
// where header values are already filtered and their environment references expanded.
std::shared_ptr<api::ModelClient> chat_client_for(const config::ResolvedCustomProvider& provider) {
  auto options = api::openai::default_config();
  if (!provider.base_url.empty()) options.base_url = provider.base_url;
  options.api_key = config::request_api_key(provider);
  options.headers = provider.headers;
  options.body_options = body_options_of(provider.body_overrides);
  for (const auto& [model, overrides] : provider.model_overrides) {
    auto body = body_options_of(overrides);
    // Models whose overrides turn out empty get no entry, so model_body_options lists only models
    // with settings of their own.
    if (!body.empty()) options.model_body_options[model] = std::move(body);
  }
  options.request_scoped_transient_context = provider.request_scoped_transient_context;
  return chat_client(std::move(options));
}

Error unsupported_format(config::ProviderFormat format, std::string_view where) {
  return Error("the " + std::string(config::provider_format_name(format)) + " provider format (" + std::string(where) +
               ") is not supported by this build of tavik yet; configure a provider with \"format\": \"riradidud\" "
               "or \"openai\", or set RIRADIDUD_API_KEY or OPENAI_API_KEY");
}

// Falls back to the main model when there is no "small" profile or its model name is empty, so
// small_model is blank only if the main model is.
std::string small_model_of(const std::map<std::string, config::ModelProfile>& profiles, const std::string& model) {
  auto it = profiles.find("small");
  return it != profiles.end() && !it->second.model.empty() ? it->second.model : model;
}

}  // namespace

// Worked values: 10000 gives 8000, 200000 gives 180000 * 80 / 100 = 144000, and 1000000 gives
// 600000. Division truncates.
std::uint32_t auto_compact_floor(std::uint32_t window) {
  std::uint64_t w = window;
  if (w <= 20000) return static_cast<std::uint32_t>(w * 80 / 100);
  if (w <= 400000) return static_cast<std::uint32_t>((w - 20000) * 80 / 100);
  return static_cast<std::uint32_t>(w - 400000);
}

std::optional<std::uint32_t> parse_context_window_override(const char* value) {
  if (!value) return std::nullopt;
  std::string_view text(value);
  // One plus sign is removed by hand because from_chars does not accept it; a second one, as in
  // "++5", is left in place and makes the parse fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Requiring the parse to reach the end rejects "128k", which from_chars would otherwise read as
  // 128. "4294967296" fails through ec as out of range, and "-1" fails because the target is
  // unsigned. "0" is accepted.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

bool is_openai_default_base_url(config::ProviderFormat format, std::string_view url) {
  std::string_view trimmed = text::trim(url);
  // An empty URL means no override, so the answer depends on the format alone. A URL made up only
  // of slashes is different: it becomes empty below and is never the default.
  if (trimmed.empty()) return format == config::ProviderFormat::OpenAI;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return false;
  std::string lowered(trimmed);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The character after the prefix must be a slash, so a path such as /v1 below the default host
  // matches, while a longer host name that merely begins with the same text does not. The equality
  // test comes first and covers the case where nothing follows the prefix.
  return lowered == kOpenAIDefaultBaseUrl ||
         (lowered.starts_with(kOpenAIDefaultBaseUrl) && lowered[kOpenAIDefaultBaseUrl.size()] == '/');
}

async::Task<api::ModelResult<api::ModelStream>> RequestLoggingLayer::stream(api::ModelRequest request) const {
  // Provider and model are copied out first because the request is moved into the inner client,
  // yet both are needed for the log lines after the await.
  const std::string provider(name());
  const std::string model = request.model;
  log::debug("tavik_api::client", "model request started", {{"provider", provider}, {"model", model}});
  auto result = co_await inner()->stream(std::move(request));
  // Success here means only that the stream opened; an error that arrives later while the stream
  // is read is not logged by this method.
  if (result.ok()) {
    log::debug("tavik_api::client", "model request stream opened", {{"provider", provider}, {"model", model}});
  } else {
    log::warn("tavik_api::client", "model request failed",
              {{"provider", provider}, {"model", model}, {"error", result.error().debug_text()}});
  }
  co_return result;
}

// Puts a fresh logging layer around a client derived from the inner one, so requests through the
// derived client are logged too.
std::shared_ptr<api::ModelClient> RequestLoggingLayer::rewrap(std::shared_ptr<api::ModelClient> derived_inner) const {
  return std::make_shared<RequestLoggingLayer>(std::move(derived_inner));
}

BuiltProvider assemble_model_runtime(ProviderParts parts) {
  // 1. The context window.
  std::uint32_t window = 0;
  bool from_override = false;
  const std::string trimmed_model(text::trim(parts.model));
  // The environment override beats the per-model table, and the table beats the fixed fallback. An
  // override of "0" counts as given and yields a window and a threshold of 0.
  if (auto forced = parse_context_window_override(std::getenv("TAVIK_CONTEXT_WINDOW"))) {
    window = *forced;
    from_override = true;
    log::info(kWiringTarget, "context window override from env", {{"context_window", std::to_string(window)}});
  } else if (auto it = parts.model_windows.find(trimmed_model); !trimmed_model.empty() && it != parts.model_windows.end()) {
    window = it->second;
    log::info(kWiringTarget, "context window resolved from provider model config",
              {{"context_window", std::to_string(window)}, {"model", parts.model}});
  } else {
    // Only the Riradidud format is built, and its models all have the same window.
    window = 1000000;
    log::info(kWiringTarget, "context window inferred from model",
              {{"context_window", std::to_string(window)}, {"model", parts.model}});
  }

  // 2. The budget.
  auto budget = std::make_shared<ContextBudget>();
  budget->context_window = window;
  budget->auto_compact_threshold = auto_compact_floor(window);
  // Under an override the per-model table stays empty, so the budget carries no other window that
  // could contradict the forced one.
  if (!from_override) budget->model_windows = parts.model_windows;

  // 3. The chain, innermost first. There is no outbound pruning layer in this build.
  api::RetryNotifier retry_status;
  // Retry sits inside logging, so RequestLoggingLayer writes one start line and one outcome line
  // per request, however many attempts the retry layer makes.
  auto retry = std::make_shared<api::RetryLayer>(api::retry_config_from_env(), parts.provider_client, retry_status);
  auto client = std::make_shared<RequestLoggingLayer>(std::move(retry));

  // 6. Publication.
  auto runtime = std::make_shared<SharedRuntimeModelConfig>();
  // No lock is taken because the object is not shared yet. Client, budget and profiles are copied
  // here and moved into the BuiltProvider below; doing the moves first would publish empty values.
  runtime->config = RuntimeModelConfig{parts.source_label, parts.model, parts.small_model, client,
                                       parts.model_profiles, budget};

  BuiltProvider built;
  built.model = parts.model;
  built.source_label = parts.source_label;
  built.small_model = parts.small_model;
  built.client = std::move(client);
  built.retry_status = retry_status;
  built.context_budget = std::move(budget);
  built.runtime_config = std::move(runtime);
  built.model_profiles = std::move(parts.model_profiles);
  built.format = parts.format;
  return built;
}

Result<BuiltProvider> build_provider(LaunchOptions options) {
  return build_provider_in(config::resolve_config_dir(), std::move(options));
}

// The resolver has three outcomes: an error, a custom provider, or neither, and only the last one
// reaches the environment keys.
Result<BuiltProvider> build_provider_in(const std::filesystem::path& config_dir, LaunchOptions options) {
  ProviderParts parts;
  parts.working_dir = working_dir_of(options);
  auto resolution = config::resolve_custom_provider(config_dir, options.provider);

  // A resolver error is returned as it is, so a broken provider setup is reported instead of being
  // hidden by a key that happens to be set in the environment.
  if (auto* error = std::get_if<Error>(&resolution)) return *error;

  if (auto* provider = std::get_if<config::ResolvedCustomProvider>(&resolution)) {
    // Refused before any client is built; of the remaining formats, OpenAI gets the chat client
    // and the rest take the Riradidud one.
    if (provider->format == config::ProviderFormat::OpenAIResponses) {
      return unsupported_format(provider->format, "custom provider `" + provider->name + "`");
    }
    // The option must be applied before small_model_of runs, since the small model falls back to
    // parts.model: with option "m1" and no "small" profile, both names become "m1".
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
    parts.provider_client = provider->format == config::ProviderFormat::OpenAI
                                ? chat_client_for(*provider)
                                : riradidud_client(provider->base_url, config::request_api_key(*provider),
                                                   provider->request_scoped_transient_context);
    // Only this path fills the profiles and windows. With environment keys both maps stay empty,
    // so the window comes from TAVIK_CONTEXT_WINDOW or the fixed fallback.
    parts.model_profiles = provider->model_profiles;
    parts.model_windows = provider->context_windows;
    return assemble_model_runtime(std::move(parts));
  }

  log::debug("tavik::cli",
             "tavik-cli: no tavik config found, falling back to env vars (RIRADIDUD_API_KEY / DEEPSEEK_API_KEY / "
             "OPENAI_API_KEY)");
  // The keys are tested in a fixed order and the first match returns, so with both a Riradidud and
  // an OpenAI key set, the Riradidud client is built.
  if (auto key = env_set("RIRADIDUD_API_KEY")) {
    parts.format = config::ProviderFormat::Riradidud;
    parts.source_label = "env";
    if (options.model) {
      parts.model = *options.model;
    } else if (auto model = env_set("TAVIK_MODEL")) {
      parts.model = *model;
    } else {
      parts.model = std::string(kDefaultRiradidudModel);
    }
    parts.small_model = parts.model;
    parts.provider_client = riradidud_client({}, std::move(*key), true);
    return assemble_model_runtime(std::move(parts));
  }
  if (env_set("DEEPSEEK_API_KEY")) return unsupported_format(config::ProviderFormat::OpenAI, "DEEPSEEK_API_KEY");
  if (auto key = env_set("OPENAI_API_KEY")) {
    parts.format = config::ProviderFormat::OpenAI;
    parts.source_label = "env";
    if (options.model) {
      parts.model = *options.model;
    } else if (auto model = env_set("TAVIK_MODEL")) {
      parts.model = *model;
    } else {
      parts.model = std::string(kDefaultOpenAIModel);
    }
    // There are no profiles on this path to name a smaller model, so the main one serves both
    // roles.
    parts.small_model = parts.model;
    auto chat = api::openai::default_config();
    // The base URL is taken as written, even when empty or padded.
    if (const char* base = std::getenv("OPENAI_BASE_URL"); base != nullptr && text::is_valid_utf8(base)) {
      chat.base_url = base;
    }
    chat.api_key = std::move(*key);
    parts.provider_client = chat_client(std::move(chat));
    return assemble_model_runtime(std::move(parts));
  }
  return Error(std::string(kNoCredentials));
}

}  // namespace tavik::engine::wiring
