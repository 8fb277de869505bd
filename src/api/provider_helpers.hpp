#pragma once
// Helpers every provider shares: the durable runtime context written into the conversation,
// its recognition in stored messages, the image-generation capability test, the error mapping
// of HTTP response bodies, the retry-after header and the context-overflow recogniser.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/request.hpp"
#include "platform/json/json.hpp"
#include "platform/async/runtime.hpp"
#include "platform/http/client.hpp"

namespace tavik::api::provider {

// The request's messages with its runtime context (when present and non-empty) wrapped as
// "<system-reminder>\n<runtime_context>\n...\n</runtime_context>\n</system-reminder>": appended
// to the last message when it is a User message without a ToolResult, else as a new User
// message. The request is not changed.
std::vector<ModelMessage> render_runtime_context(const ModelRequest& request);

// Whether the message is exactly one rendered runtime-context block (a User message with one
// Text block carrying both tag texts), and the text between the tags.
bool is_runtime_context_message(const ModelMessage& message);
std::optional<std::string> runtime_context_body(const ModelMessage& message);

// Whether image generation is offered: only on the Responses format and for model names that
// begin (ASCII case-insensitively) with gpt-5.4 .. gpt-5.9, gpt-6 or gpt-image-2.
bool supports_image_generation(bool not_responses_format, std::string_view model);

// The next chunk of a response body: bytes, nullopt at the end, or Http "body stream: <text>".
async::Task<ModelResult<std::optional<std::string>>> map_body_stream(http::Response& body);
ModelClientError body_stream_error(const http::Error& error);

// The first `retry-after` header as whole seconds: visible ASCII and tabs only, trimmed, an
// optional "+" and digits (u64). The HTTP-date form gives none.
std::optional<std::chrono::nanoseconds> retry_after(const http::Headers& headers);

// The priority service tier of a request body (a JSON object; anything else is left alone),
// decided by a switch other parts of the program may flip while it runs: on sets
// `service_tier` "priority"; off removes `service_tier` and `serviceTier`, whoever set them;
// no switch leaves the body as it is. The switch is read once.
void apply_service_tier(json::Value& body, const std::shared_ptr<std::atomic<bool>>& priority_switch);

using api::ContextOverflow;

// Recognises a context-window overflow in an error text (api::recognise_context_overflow).
std::optional<ContextOverflow> is_context_length_error(std::string_view text);

}  // namespace tavik::api::provider
