#pragma once
// The Responses request body and its input items, built from the provider-neutral request.
//
// Input items: assistant text becomes {"content":[{"text","type":"output_text"}],"role":"assistant",
// "type":"message"} items split around each tool use, which becomes a "function_call" item
// (arguments = the input as compact JSON); a user message's tool results become
// "function_call_output" items first (with a user message carrying their images and documents
// when they have any), then its own texts and images as one user item ({"content": text} for a
// single text, else an array of input parts). Thinking, server tools, search results and
// generated images are not sent. Afterwards every call without an output gets a placeholder
// output at the end, and every output without a call is removed (each with a warning).
//
// Body: include, input, instructions, max_output_tokens, model, previous_response_id,
// prompt_cache_key, reasoning, service_tier, store, stream, temperature, tools, in ascending
// key order. The ChatGPT backend gets store false and neither max_output_tokens nor temperature.
// Pure functions; the only shared state read is the priority switch.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "platform/json/json.hpp"

namespace tavik::api::openai_responses {

using PrioritySwitch = std::shared_ptr<std::atomic<bool>>;

// The text every interrupted call's placeholder output carries.
inline constexpr std::string_view kInterruptedToolOutput =
    "Error: tool execution was interrupted before producing output.";
// The instructions sent when the request has no system prompt.
inline constexpr std::string_view kDefaultInstructions = "You are a helpful assistant.";

std::vector<json::Value> build_responses_input(const std::vector<ModelMessage>& messages);

// One {"description","name","parameters","type":"function"} entry per tool, in order.
std::vector<json::Value> function_tool_entries(const std::vector<ToolDefinition>& tools);

json::Value build_responses_request_body(const ModelRequest& request, bool chatgpt_backend,
                                         std::string_view prompt_cache_key,
                                         const std::optional<std::string>& previous_response_id,
                                         const PrioritySwitch& priority_switch);

// The body without a previous response id and without `input`, `previous_response_id` and
// `type`: what must stay equal between two requests for the second to be chained to the first.
json::Value request_fingerprint(const ModelRequest& request, bool chatgpt_backend, std::string_view prompt_cache_key,
                                const PrioritySwitch& priority_switch);

}  // namespace tavik::api::openai_responses
