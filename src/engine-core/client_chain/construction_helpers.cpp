#include "engine-core/client_chain/construction_helpers.hpp"

#include <cstdlib>

#include "engine-core/context/local_compactor.hpp"
#include "api/client.hpp"
#include "api/openai/custom_provider.hpp"
#include "api/openai/provider.hpp"
#include "api/riradidud/provider.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"
#include "config/model_roles.hpp"

namespace tavik::engine::wiring {

namespace {


// Trimmed, ASCII-lowercased, "-" replaced by "_".
std::string normalise_keyword(std::string_view s) {
  std::string out = text::ascii_lower(text::trim(s));
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

}  // namespace

bool deepseek_thinking_enabled() {
  auto value = tavik::env::utf8("DEEPSEEK_THINKING_ENABLED");
  if (!value) return true;
  const std::string v = text::ascii_lower(text::trim(*value));
  return !(v == "0" || v == "false" || v == "no" || v == "off");
}

api::openai::BodyOptions deepseek_body_options_from_env() {
  api::openai::BodyOptions out;
  const bool thinking = deepseek_thinking_enabled();
  json::Value type = json::Value::object();
  type["type"] = thinking ? "enabled" : "disabled";
  out.extra_body["thinking"] = std::move(type);
  if (!thinking) return out;
  out.omit_body_fields.emplace_back("temperature");
  std::optional<std::string> effort = tavik::env::utf8("DEEPSEEK_REASONING_EFFORT");
  if (!effort) effort = tavik::env::utf8("DEEPSEEK_THINKING_EFFORT");
  out.body["reasoning_effort"] = effort && normalise_keyword(*effort) == "xhigh" ? "xhigh" : "high";
  return out;
}

std::chrono::milliseconds stream_idle_timeout() {
  constexpr std::chrono::milliseconds kDefault = std::chrono::seconds(300);
  const std::optional<std::string> value = env::non_empty("TAVIK_STREAM_IDLE_TIMEOUT_MS");
  if (!value) return kDefault;
  std::uint64_t ms = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9' || ms > 86'400'000) return kDefault;
    ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return ms == 0 ? kDefault : std::chrono::milliseconds(ms);
}

std::string choose_model_name(std::string_view preferred, std::string_view fallback) {
  const std::string_view p = text::trim(preferred);
  if (!p.empty()) return std::string(p);
  return std::string(text::trim(fallback));
}

std::uint32_t infer_context_window(std::string_view model) {
  const std::string m = text::ascii_lower(model);
  if (m.empty()) return 128000;
  if (m == "deepseek-v4-pro") return 1000000;
  if (m == "deepseek-v4-flash") return 200000;
  if (m.starts_with("o1") || m.starts_with("o3") || m.starts_with("o4")) return 200000;
  if (m.starts_with("gpt-4o")) return 128000;
  if (m.starts_with("gpt-4.1")) return 1000000;
  if (m.starts_with("gpt-5")) return 1000000;
  return 128000;
}

std::optional<api::ReasoningEffort> parse_reasoning_effort(std::string_view text) {
  const std::string v = normalise_keyword(text);
  if (v == "low") return api::ReasoningEffort::Low;
  if (v == "medium") return api::ReasoningEffort::Medium;
  if (v == "high") return api::ReasoningEffort::High;
  if (v == "xhigh") return api::ReasoningEffort::XHigh;
  return std::nullopt;
}

bool is_deepseek_endpoint(std::string_view base_url) {
  std::string_view trimmed = text::trim(base_url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string url = text::ascii_lower(trimmed);
  if (url == kDeepSeekDefaultBaseUrl) return true;
  if (url.starts_with(kDeepSeekDefaultBaseUrl) && url[kDeepSeekDefaultBaseUrl.size()] == '/') return true;
  return url.find(kDeepSeekDomain) != std::string::npos;
}

void apply_deepseek_thinking_mode(api::openai::ChatProviderOptions& options) {
  options.reasoning_content_mode = api::openai::ReasoningContentMode::Always;
  options.tool_call_content_mode = api::openai::ToolCallContentMode::EmptyText;
}

api::SharedCompactor summary_compactor_over(const config::ResolvedCustomProvider& provider, std::string_view model,
                                            std::shared_ptr<api::ModelClient> client) {
  std::string chosen = choose_model_name(model, provider.model);
  api::ReasoningEffort effort = api::ReasoningEffort::Low;
  if (auto small = config::model_roles::resolve_role_model(provider.model_profiles, "small", provider.model).second)
    effort = parse_reasoning_effort(*small).value_or(api::ReasoningEffort::Low);
  return std::make_shared<engine::context_prune::LocalCompactor>(std::move(chosen), std::move(client), effort);
}

api::SharedCompactor build_summary_compactor(const config::ResolvedCustomProvider& provider, std::string_view model,
                                             FastModeCell fast_mode) {
  std::shared_ptr<api::ModelClient> client;
  if (provider.format == config::ProviderFormat::Riradidud) {
    auto options = api::riradidud::default_config();
    options.api_key = config::request_api_key(provider);
    if (!provider.base_url.empty()) options.base_url = provider.base_url;
    auto [built, http] = api::riradidud::build_provider(std::move(options));
    client = std::make_shared<api::ProviderAdapter>(std::move(built), std::move(http));
  } else {
    auto options = api::openai::chat_options_for_custom_provider(provider);
    // The summariser sends its own one-shot request: the provider's choice of where the workspace
    // context goes belongs to its sessions' turns, not to this.
    options.request_scoped_transient_context = api::openai::default_config().request_scoped_transient_context;
    options.priority_switch = std::move(fast_mode);
    auto [built, http] = api::openai::build_provider(std::move(options));
    client = std::make_shared<api::ProviderAdapter>(std::move(built), std::move(http));
  }
  return summary_compactor_over(provider, model, std::move(client));
}

}  // namespace tavik::engine::wiring
