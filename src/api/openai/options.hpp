#pragma once
// The settings of one Chat Completions provider ("openai-compatible"): endpoint, credentials,
// extra headers and the user's body adjustments, per provider and per model. Plain values; the
// provider holds one immutable copy and each request works on its own copy.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::api::openai {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";

// Adjustments applied to every request body (see request_body.hpp for the order).
struct BodyOptions {
  std::vector<std::string> omit_body_fields;       // body keys to remove (camelCase names accepted)
  json::Value body = json::Value::object();        // merged into the body first
  json::Value extra_body = json::Value::object();  // merged last: wins over `body`

  bool empty() const { return omit_body_fields.empty() && body.empty() && extra_body.empty(); }
};

// When converted assistant messages carry `reasoning_content`.
enum class ReasoningContentMode : std::uint8_t { Unset = 0, WithToolCalls = 1, Always = 2 };
// What an assistant message with tool calls and no text sends as `content`.
enum class ToolCallContentMode : std::uint8_t { Unset = 0, Null = 1, EmptyText = 2 };

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct ChatProviderOptions {
  std::string base_url{kDefaultBaseUrl};
  std::string api_key;  // sent as a bearer token; never logged
  HeaderPairs headers;  // sent after the fixed headers, never replacing one
  BodyOptions body_options;
  std::optional<std::string> organization;            // OpenAI-Organization header
  std::optional<std::string> prompt_cache_key;        // body key prompt_cache_key
  std::optional<std::string> prompt_cache_retention;  // diagnostics only; never sent
  std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(60);
  // No byte of the answer for this long ends it (a transient failure the retry layer knows).
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::seconds(300);
  // Per exact model name: merged over `body_options` for requests of that model.
  std::map<std::string, BodyOptions> model_body_options;
  // Asks for the priority service tier while true; other parts of the program may flip it.
  std::shared_ptr<std::atomic<bool>> priority_switch;
  ReasoningContentMode reasoning_content_mode = ReasoningContentMode::Unset;
  ToolCallContentMode tool_call_content_mode = ToolCallContentMode::Unset;
  bool request_scoped_transient_context = true;
};

ChatProviderOptions default_config();
ChatProviderOptions config_for_endpoint(std::string base_url, std::string api_key);

}  // namespace tavik::api::openai
