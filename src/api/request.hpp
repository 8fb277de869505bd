#pragma once
// One model call, described once for every wire protocol. Each provider's body builder reads
// the fields its protocol can express and ignores the rest (the comments say who reads what).
// Plain values: copying a request copies everything but the tools' schemas, which never change
// and are shared.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/content.hpp"
#include "platform/json/json.hpp"
#include "platform/json/shared_value.hpp"

namespace tavik::api {

enum class ModelRole { User, Assistant, System };
// "user", "assistant", "system"
std::string_view role_name(ModelRole role);

struct ModelMessage {
  ModelRole role = ModelRole::User;
  std::vector<ContentBlock> content;
};

struct ToolDefinition {
  std::string name;
  std::string description;  // always sent, may be empty
  // Shared by the definition's copies: each request of a turn carries every tool's schema, and
  // the turn copies its requests on their way to the provider.
  json::SharedValue input_schema;
};

struct ToolChoice {
  enum class Kind { Auto, Any, Tool, None };
  Kind kind = Kind::Auto;
  std::string name;  // Tool only: the tool the model must call

  static ToolChoice tool(std::string name) { return {Kind::Tool, std::move(name)}; }
};

// Absent, Disabled and Enabled are three distinct states.
struct ThinkingConfig {
  enum class Kind { Enabled, Disabled };
  Kind kind = Kind::Disabled;
  std::uint32_t budget_tokens = 0;  // Enabled only

  static ThinkingConfig enabled(std::uint32_t budget) { return {Kind::Enabled, budget}; }
  static ThinkingConfig disabled() { return {Kind::Disabled, 0}; }
  bool is_enabled() const { return kind == Kind::Enabled; }
};

enum class ReasoningEffort { Low, Medium, High, XHigh };
enum class ReasoningSummary { Auto, Concise, Detailed };
std::string_view wire_text(ReasoningEffort effort);
std::string_view wire_text(ReasoningSummary summary);
// The effort's wire text as a JSON string.
json::Value effort_to_json(ReasoningEffort effort);

struct UserLocation {
  std::optional<std::string> country, region, city, timezone;
};

struct WebSearchOptions {
  std::optional<std::vector<std::string>> allowed_domains;
  std::optional<std::vector<std::string>> blocked_domains;
  std::optional<std::string> search_context_size;
  std::optional<UserLocation> user_location;
  std::optional<std::uint32_t> max_uses;
};

struct ImageGenerationOptions {
  std::optional<std::string> output_format, quality, size, moderation, background, action;
  std::optional<json::Value> input_image_mask;
  std::optional<std::uint8_t> partial_images;
  std::optional<std::uint8_t> output_compression;
};

struct EditLimit {
  std::string kind;  // written under the key `type`
  std::uint32_t value = 0;
};

// Either a bare text or a limit.
using ThinkingKeep = std::variant<std::string, EditLimit>;

namespace edit {
struct ClearToolUses {
  std::optional<EditLimit> trigger;
  std::optional<EditLimit> keep;
  std::optional<json::Value> clear_tool_inputs;
  std::optional<std::vector<std::string>> exclude_tools;
  std::optional<EditLimit> clear_at_least;
};
struct ClearThinking {
  ThinkingKeep keep;
};
}  // namespace edit

using ContextEdit = std::variant<edit::ClearToolUses, edit::ClearThinking>;

// Prompt-cache settings and diagnostics carried with a request.
struct RequestCacheContext {
  std::optional<bool> previous_response_id_present;
  std::optional<std::string> prompt_cache_key;
  std::optional<std::string> prompt_cache_retention;
  std::optional<std::string> api_path;
  std::optional<std::string> context_policy;
  std::optional<std::string> tools_hash, schema_hash, shared_preamble_hash, profile_preamble_hash, capsule_hash,
      task_hash;
  std::optional<std::uint32_t> tokens_before_capsule, tokens_before_task;
  std::optional<bool> cross_run_cache_eligible, same_dispatch_cache_eligible;
};

struct ModelRequest {
  std::string model;
  std::optional<std::string> system;   // the system prompt (System messages are never sent)
  std::vector<ModelMessage> messages;  // oldest first
  std::vector<ToolDefinition> tools;
  std::optional<ToolChoice> tool_choice;  // Riradidud, Chat Completions
  std::uint32_t max_tokens = 4096;
  std::optional<float> temperature;
  std::vector<std::string> stop_sequences;  // Riradidud, Chat Completions
  std::optional<ThinkingConfig> thinking;
  std::optional<ReasoningEffort> reasoning_effort;             // Chat Completions, Responses
  std::optional<ReasoningSummary> reasoning_summary;           // Responses
  std::optional<json::Value> metadata;                         // Riradidud
  std::optional<std::vector<ContextEdit>> context_management;  // Riradidud
  std::optional<WebSearchOptions> web_search;                  // Riradidud, Responses
  std::optional<ImageGenerationOptions> image_generation;      // Responses
  // Durable runtime context of the turn; providers write it into the conversation
  // (render_runtime_context), never into the system prompt.
  std::optional<std::string> runtime_context;
  std::optional<RequestCacheContext> cache_context;
  // A sweep of old tool results that the session's own turn took for this request from what the
  // user queued: 0 none, -1 every result, n > 0 at most the n newest. The pruning layer performs
  // it on each attempt; it is never sent.
  std::int32_t tool_result_sweep = 0;
};

// A request for `model` whose only message is one user Text block; max_tokens 4096.
ModelRequest user_text_request(std::string model, std::string text);

}  // namespace tavik::api
