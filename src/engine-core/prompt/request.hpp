#pragma once
// Assembly of every model request of a query, and the runtime context it carries.
//
// Runtime context is text the model must see beside the conversation that the user did not
// type. It reaches the model in one form only, the runtime-context block:
//   "<system-reminder>\n<runtime_context>\n" + context + "\n</runtime_context>\n</system-reminder>"
// (always 74 bytes longer than the context), and a runtime-context message is a user message
// whose only block is such a Text.
//
// It travels two ways: the leading context is put in front of the conversation of every
// request; the durable context is either written once into the conversation
// (`append_durable_context`, when the provider does not carry it per request) or left in the
// request's `runtime_context`, which the provider layer renders onto the conversation's tail.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"

namespace tavik::engine::prompt {

// "<system-reminder>\n" + text + "\n</system-reminder>".
std::string system_reminder_block(std::string_view text);
// The runtime-context block of `context` (see above).
std::string runtime_context_block(std::string_view context);
// A user message whose only block is the runtime-context block of `context`.
api::ModelMessage runtime_context_message(std::string_view context);
// The context a runtime-context message carries; none for any other message.
std::optional<std::string_view> runtime_context_of(const api::ModelMessage& message);

// The session's context-usage figures that front ends show: the estimated input tokens of the
// conversation (with whether the provider measured it or it was estimated) and the estimated
// size of the last request. Shared between the turn executor and its queries; every field is
// a plain atomic store.
struct UsageTracker {
  std::atomic<std::uint32_t> context_tokens{0};
  std::atomic<bool> context_measured{false};
  std::atomic<std::uint32_t> last_request_estimate{0};
};

// The per-query template from which each request is built.
struct QueryRequestSettings {
  std::string model;
  std::optional<std::string> system;
  std::vector<api::ToolDefinition> tools;
  std::optional<std::string> leading_runtime_context;
  std::optional<std::string> durable_runtime_context;
  std::uint32_t max_tokens = 4096;
  std::optional<api::ThinkingConfig> thinking;
  std::optional<api::ReasoningEffort> reasoning_effort;
  // Provider option groups, copied into every request unchanged.
  std::optional<api::ReasoningSummary> reasoning_summary;
  std::optional<json::Value> metadata;
  std::optional<std::vector<api::ContextEdit>> context_management;
  std::optional<api::WebSearchOptions> web_search;
  std::optional<api::ImageGenerationOptions> image_generation;
  std::optional<api::RequestCacheContext> cache_context;
  std::shared_ptr<UsageTracker> usage_tracker;  // null: the query does not track usage
};

// A fresh request from a copy of the conversation: tool pairing repaired on the copy, the
// leading runtime context (present and not empty) as message 0, the durable context in
// `runtime_context`, settings copied. No temperature and no forced tool choice.
api::ModelRequest build_model_request(const std::vector<api::ModelMessage>& conversation,
                                      const QueryRequestSettings& settings);

// Writes the durable context into `messages` once, directly before the last message, when that
// message is a plain user tail (a user message without ToolResult blocks). Consumes `durable`
// when written, when empty, or when the most recent runtime-context message already carries the
// same text; otherwise (no plain user tail) leaves it for the request to carry, logging a
// warning. Returns a copy of the inserted message.
std::optional<api::ModelMessage> append_durable_context(std::vector<api::ModelMessage>& messages,
                                                        std::optional<std::string>& durable);

// Estimated input tokens of the request as the provider will see it (runtime context rendered,
// system text, tool definitions), saturating at the top of the 32-bit range.
std::uint32_t estimate_request_usage(const api::ModelRequest& request);

// Rebuilds the request the query would send now, estimates it and stores the estimate in the
// settings' usage tracker (as the conversation's usage, marked as an estimate, and as the last
// request's size). Without a tracker it does nothing at all.
void recompute_request_usage(const std::vector<api::ModelMessage>& conversation, const QueryRequestSettings& settings);

}  // namespace tavik::engine::prompt
