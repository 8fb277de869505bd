#pragma once
// Request-shape digests: an opt-in diagnostic (TAVIK_CACHE_TRACE=1) that logs, per model
// request, short SHA-256 digests of every part of the request that decides a prompt-cache hit.
// Comparing consecutive `request_shape_trace` events in the log shows which part changed.
// Building a trace reads the request and writes a log line; it changes nothing that is sent.
//
// Every caller tests `enabled()` before copying the request or building any JSON, so the
// untraced path costs one environment lookup.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/request.hpp"
#include "platform/json/json.hpp"
#include "platform/text/sha256.hpp"

namespace tavik::api::cache_trace {

// True only when TAVIK_CACHE_TRACE is exactly "1" (read on every call).
bool enabled();

// The SHA-256 of the bytes as 64 lowercase hexadecimal characters; the query loop, the prompt
// assembly and the coordinator take their own fingerprints with it.
using text::sha256_hex;
// sha256_hex of the value's compact JSON text (object keys in ascending byte order).
std::string json_sha256(const json::Value& value);

// [{"description","input_schema","name"}, ...] in list order: what a request's own shape digests.
json::Value tool_definitions_json(const std::vector<ToolDefinition>& tools);
// [{"input_schema","name"}, ...] in list order: the part of the tools that decides what a call
// may carry. Rewording a description leaves it alone, so workers whose tools differ only in
// their wording keep one prompt-cache key.
json::Value tool_definitions_digest(const std::vector<ToolDefinition>& tools);
// json_sha256 of tool_definitions_digest.
std::string tools_digest(const std::vector<ToolDefinition>& tools);

struct RequestShape {
  std::string model_hash;
  std::string system_hash;  // of "You are a helpful assistant." when the request has no system prompt
  std::string tools_hash;
  std::string messages_prefix_hash;  // first 12 messages as sent, the total and a truncation flag
  std::string reasoning_hash;
  std::optional<std::string> dynamic_context_hash;  // absent without a non-empty runtime context
};

// "thinking=None;reasoning_effort=Some(High);reasoning_summary=None" and the like.
std::string reasoning_text(const ModelRequest& request);
// The messages-prefix object that messages_prefix_hash digests.
json::Value messages_prefix(const ModelRequest& request);
RequestShape request_shape(const ModelRequest& request);

// What the sender adds to a trace of its own copy of the request.
struct TraceSender {
  std::string provider;  // "openai_chat_completions", "openai_responses", ...
  bool previous_response_id_present = false;
  std::optional<std::string> provider_fingerprint_hash;  // a digest of what is sent
  std::optional<std::string> cache_miss_reason;
};

// The fields of one `request_shape_trace` event in their fixed order (after the message, which
// is the event's own); absent values are left out. Context fields come from the traced copy's cache_context (none
// without one).
std::vector<std::pair<std::string, std::string>> trace_fields(const ModelRequest& traced, const TraceSender& sender);
// Writes the event at info level under the target "tavik_cache_trace".
void write_trace(const ModelRequest& traced, const TraceSender& sender);

}  // namespace tavik::api::cache_trace
