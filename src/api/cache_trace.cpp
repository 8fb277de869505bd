/*
 * Reduces a model request to SHA-256 digests of its parts and logs them as one event.
 * request_shape hashes plain text directly and structured parts through their compact JSON;
 * trace_fields merges the result with the request's cache context and the sender's facts into an
 * ordered list, and write_trace hands that list to the logger. The exact text and order of what is
 * hashed matter: changing either gives new digests for unchanged requests, so they no longer
 * compare with earlier log lines.
 */
#include "api/cache_trace.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "api/provider_helpers.hpp"
#include "platform/log/log.hpp"
#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::api::cache_trace {

namespace {

// Hashed in place of a missing system prompt, so a request without one and a request with exactly
// this text get the same system_hash.
constexpr std::string_view kDefaultSystem = "You are a helpful assistant.";
constexpr std::size_t kPrefixMessages = 12;
// trace_fields yields exactly 24 fields when every optional value is set. Adding a field there
// means raising this, or write_trace drops the last one from a full event.
constexpr std::size_t kMaxFields = 24;  // the event's message is not one of them

// This spelling goes into reasoning_hash, so rewording it changes the digest. The budget counts
// only while thinking is enabled.
std::string thinking_text(const std::optional<ThinkingConfig>& thinking) {
  if (!thinking) return "None";
  if (!thinking->is_enabled()) return "Some(Disabled)";
  return "Some(Enabled { budget_tokens: " + std::to_string(thinking->budget_tokens) + " })";
}

std::string effort_text(const std::optional<ReasoningEffort>& effort) {
  if (!effort) return "None";
  switch (*effort) {
    case ReasoningEffort::Low:
      return "Some(Low)";
    case ReasoningEffort::Medium:
      return "Some(Medium)";
    case ReasoningEffort::High:
      return "Some(High)";
    case ReasoningEffort::XHigh:
      return "Some(XHigh)";
  }
  // A value that matches none of the cases is hashed like an absent one.
  return "None";
}

std::string summary_text(const std::optional<ReasoningSummary>& summary) {
  if (!summary) return "None";
  switch (*summary) {
    case ReasoningSummary::Auto:
      return "Some(Auto)";
    case ReasoningSummary::Concise:
      return "Some(Concise)";
    case ReasoningSummary::Detailed:
      return "Some(Detailed)";
  }
  return "None";
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The logger takes a braced field list; expand the first N collected fields into one.
template <std::size_t... I>
void emit_fields(const std::array<log::Field, kMaxFields>& f, std::index_sequence<I...>) {
  log::info("tavik_cache_trace", "request_shape_trace", {f[I]...});
}

// The count is known only at run time, but a braced list needs its length at compile time. The
// fold compares count with every N in the sequence and calls emit_fields for the one that matches:
// a count of 3 expands f[0], f[1], f[2].
template <std::size_t... N>
void emit_n(std::size_t count, const std::array<log::Field, kMaxFields>& f, std::index_sequence<N...>) {
  ((count == N ? emit_fields(f, std::make_index_sequence<N>{}) : void()), ...);
}

// An absent value adds no field, while an empty string still adds one, so the two can be told
// apart in the log.
void put(Fields& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) out.emplace_back(name, *value);
}
// Tests whether a value is present, not whether it is true: a set false is logged as "false".
void put(Fields& out, std::string_view name, const std::optional<bool>& value) {
  if (value) out.emplace_back(name, *value ? "true" : "false");
}
void put(Fields& out, std::string_view name, const std::optional<std::uint32_t>& value) {
  if (value) out.emplace_back(name, std::to_string(*value));
}

}  // namespace

bool enabled() {
  return env::get("TAVIK_CACHE_TRACE") == "1";
}

std::string json_sha256(const json::Value& value) {
  std::string text;
  // Only a starting capacity; longer JSON grows the string.
  text.reserve(128);
  json::dump_to(text, value);
  return sha256_hex(text);
}

json::Value tool_definitions_json(const std::vector<ToolDefinition>& tools) {
  // Made an array up front so that a request without tools digests as [] and not as null.
  json::Value out = json::Value::array();
  for (const auto& tool : tools) {
    json::Value entry = json::Value::object();
    entry["name"] = tool.name;
    entry["description"] = tool.description;
    entry["input_schema"] = tool.input_schema;
    out.push_back(std::move(entry));
  }
  return out;
}

json::Value tool_definitions_digest(const std::vector<ToolDefinition>& tools) {
  json::Value out = json::Value::array();
  for (const auto& tool : tools) {
    json::Value entry = json::Value::object();
    entry["name"] = tool.name;
    entry["input_schema"] = tool.input_schema;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string tools_digest(const std::vector<ToolDefinition>& tools) {
  return json_sha256(tool_definitions_digest(tools));
}

// The labels and their order are part of the hashed text; they keep a "None" for one setting
// distinct from a "None" for another.
std::string reasoning_text(const ModelRequest& request) {
  return "thinking=" + thinking_text(request.thinking) + ";reasoning_effort=" + effort_text(request.reasoning_effort) +
         ";reasoning_summary=" + summary_text(request.reasoning_summary);
}

json::Value messages_prefix(const ModelRequest& request) {
  const std::vector<ModelMessage> messages = provider::render_runtime_context(request);
  json::Value prefix = json::Value::array();
  // Only the leading messages are serialised, which bounds the number of messages hashed for a
  // long conversation.
  const std::size_t count = std::min(messages.size(), kPrefixMessages);
  for (std::size_t i = 0; i < count; ++i) {
    json::Value message = json::Value::object();
    message["role"] = std::string(role_name(messages[i].role));
    message["content"] = content_blocks_to_json(messages[i].content);
    prefix.push_back(std::move(message));
  }
  json::Value out = json::Value::object();
  out["prefix"] = std::move(prefix);
  // The total is part of the digest, so the hash changes with every added message even when the
  // first 12 stay the same. Going from 12 to 13 messages also turns `truncated` to true.
  out["total_messages"] = static_cast<std::uint64_t>(messages.size());
  out["truncated"] = messages.size() > kPrefixMessages;
  return out;
}

RequestShape request_shape(const ModelRequest& request) {
  RequestShape shape;
  shape.model_hash = sha256_hex(request.model);
  // Only an absent prompt takes the default; an empty one is hashed as the empty string and gives
  // a different digest.
  shape.system_hash = sha256_hex(request.system ? std::string_view(*request.system) : kDefaultSystem);
  shape.tools_hash = json_sha256(tool_definitions_json(request.tools));
  shape.messages_prefix_hash = json_sha256(messages_prefix(request));
  shape.reasoning_hash = sha256_hex(reasoning_text(request));
  // An empty runtime context counts as none, so the field is left out instead of holding the
  // digest of an empty string.
  if (request.runtime_context && !request.runtime_context->empty()) {
    shape.dynamic_context_hash = sha256_hex(*request.runtime_context);
  }
  return shape;
}

std::vector<std::pair<std::string, std::string>> trace_fields(const ModelRequest& traced, const TraceSender& sender) {
  const RequestShape shape = request_shape(traced);
  // Lets a request without a cache context take the same path: its values are absent, so put()
  // skips them.
  static const RequestCacheContext kNoContext;
  const RequestCacheContext& context = traced.cache_context ? *traced.cache_context : kNoContext;
  Fields out;
  out.emplace_back("provider", sender.provider);
  out.emplace_back("model", traced.model);
  out.emplace_back("model_hash", shape.model_hash);
  out.emplace_back("system_hash", shape.system_hash);
  // A hash supplied by the context wins over the one computed here. The two may cover different
  // parts of the tools, so compare this field only between events that took it from the same
  // source.
  out.emplace_back("tools_hash", context.tools_hash.value_or(shape.tools_hash));
  put(out, "schema_hash", context.schema_hash);
  put(out, "shared_preamble_hash", context.shared_preamble_hash);
  put(out, "profile_preamble_hash", context.profile_preamble_hash);
  put(out, "capsule_hash", context.capsule_hash);
  put(out, "task_hash", context.task_hash);
  out.emplace_back("messages_prefix_hash", shape.messages_prefix_hash);
  out.emplace_back("reasoning_hash", shape.reasoning_hash);
  put(out, "dynamic_context_hash", shape.dynamic_context_hash);
  put(out, "context_policy", context.context_policy);
  put(out, "tokens_before_capsule", context.tokens_before_capsule);
  put(out, "tokens_before_task", context.tokens_before_task);
  put(out, "cross_run_cache_eligible", context.cross_run_cache_eligible);
  put(out, "same_dispatch_cache_eligible", context.same_dispatch_cache_eligible);
  out.emplace_back("previous_response_id_present", sender.previous_response_id_present ? "true" : "false");
  put(out, "prompt_cache_key", context.prompt_cache_key);
  put(out, "prompt_cache_retention", context.prompt_cache_retention);
  put(out, "api_path", context.api_path);
  put(out, "provider_fingerprint_hash", sender.provider_fingerprint_hash);
  put(out, "cache_miss_reason", sender.cache_miss_reason);
  return out;
}

void write_trace(const ModelRequest& traced, const TraceSender& sender) {
  // Tested first because trace_fields serialises and hashes the tools and messages, work that is
  // wasted when the event would not be written.
  if (!log::enabled(log::Level::Info, "tavik_cache_trace")) return;
  const Fields fields = trace_fields(traced, sender);
  std::array<log::Field, kMaxFields> refs{};
  // Keeps the loop inside the fixed array should the list ever grow past it.
  const std::size_t count = std::min(fields.size(), kMaxFields);
  for (std::size_t i = 0; i < count; ++i) refs[i] = log::Field{fields[i].first, fields[i].second};
  // The + 1 makes the sequence run from 0 to 24 inclusive; without it a full event of 24 fields
  // would match no N and nothing would be logged.
  emit_n(count, refs, std::make_index_sequence<kMaxFields + 1>{});
}

}  // namespace tavik::api::cache_trace
