#pragma once
// Small pieces of provider construction: the DeepSeek thinking switch and body settings read
// from the environment, the choice of a model name, a context window inferred from a model's
// name, and the summary compactor of a custom provider. Each call reads the environment afresh
// and keeps nothing between calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/compact.hpp"
#include "api/openai/options.hpp"
#include "api/request.hpp"
#include "config/provider_resolution.hpp"

namespace tavik::engine::wiring {

inline constexpr std::string_view kDeepSeekDefaultBaseUrl = "https://api.deepseek.com";
inline constexpr std::string_view kDeepSeekDomain = ".deepseek.com";

// The session's fast-mode switch; the Chat Completions and Responses providers read it per
// request, the interface flips it.
using FastModeCell = std::shared_ptr<std::atomic<bool>>;

// DEEPSEEK_THINKING_ENABLED: off only for "0", "false", "no", "off" (trimmed, any case); unset,
// empty or anything else leaves thinking on.
bool deepseek_thinking_enabled();

// extraBody {"thinking": {"type": "enabled"|"disabled"}}; with thinking on also "temperature"
// omitted and body "reasoning_effort": "xhigh" when DEEPSEEK_REASONING_EFFORT (or, when that is
// unset, DEEPSEEK_THINKING_EFFORT) normalises to exactly "xhigh", else "high".
api::openai::BodyOptions deepseek_body_options_from_env();

// How long a model's answer may send no byte before it fails as timed out, in every format:
// TAVIK_STREAM_IDLE_TIMEOUT_MS (decimal milliseconds, at least 1) when set and valid, else 300 s.
std::chrono::milliseconds stream_idle_timeout();

// The trimmed `preferred` when it is not empty, else the trimmed `fallback` (possibly empty).
std::string choose_model_name(std::string_view preferred, std::string_view fallback);

// The window of well-known model families by name (ASCII case-insensitive, not trimmed);
// 128000 for anything unknown.
std::uint32_t infer_context_window(std::string_view model);

// "low", "medium", "high", "xhigh" after trimming, lowering ASCII letters and "-" -> "_".
std::optional<api::ReasoningEffort> parse_reasoning_effort(std::string_view text);

// Whether a base URL is DeepSeek's API: its default URL (trimmed, trailing slashes removed,
// ASCII-lowercased) or a path below it, or any host under its domain.
bool is_deepseek_endpoint(std::string_view base_url);

// The conversion DeepSeek's thinking models need: reasoning text sent back on every assistant
// message, and "" as the content of an assistant message that only calls tools.
void apply_deepseek_thinking_mode(api::openai::ChatProviderOptions& options);

// A summariser for `provider`: the model is choose_model_name(model, provider.model); the effort
// comes from the "small" profile (low when it has none or an unknown one). A "riradidud" provider
// gets a Riradidud client with only its key and base URL (the fast-mode handle is unused); every
// other format a Chat Completions client with its base URL, key, headers, body settings,
// per-model table and the fast-mode handle. The client is a provider adapter of its own. (An
// "openai-responses" provider's summariser is responses_summary_compactor's instead.)
api::SharedCompactor build_summary_compactor(const config::ResolvedCustomProvider& provider, std::string_view model,
                                             FastModeCell fast_mode);

// The same summariser's model and effort over a client built by the caller.
api::SharedCompactor summary_compactor_over(const config::ResolvedCustomProvider& provider, std::string_view model,
                                            std::shared_ptr<api::ModelClient> client);

}  // namespace tavik::engine::wiring
