#pragma once
// Translates the events of one streamed Responses answer (an SSE event name and data, or a
// WebSocket text frame's `type` and text) into the provider-neutral event sequence.
//
// Output items map onto numbered blocks: "message" a text block, "function_call" a tool-use
// block whose id is the item's `call_id`, "reasoning" a thinking block, "web_search_call" a
// server tool use, "image_generation_call" a generated-image block. Deltas always go to the block
// opened last; done texts and done items fill in what the deltas missed. "response.completed",
// "response.failed", "response.incomplete" and "error" run the closing sequence (open block
// stop, MessageDelta with ToolUse or EndTurn and the usage, MessageStop) once; the last three then
// fail the answer with a classified error. "response.error" queues an Error event and the stream
// goes on. Data that is not JSON fails with a Protocol error; anomalies inside well-formed
// events are dropped (some with a debug line).
//
// One state per request attempt, used by one task; nothing here blocks or locks.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "api/error.hpp"
#include "api/stream_event.hpp"
#include "api/usage.hpp"
#include "platform/json/json.hpp"

namespace tavik::api::openai_responses {

enum class ResponsesBlockKind { Text, FunctionCall, Reasoning, WebSearch, ImageGeneration };

struct ResponsesStreamState {
  std::deque<ModelStreamEvent> pending_events;  // taken off the front by the transport
  std::optional<std::pair<std::uint64_t, ResponsesBlockKind>> open_block;
  std::unordered_map<std::uint64_t, std::uint64_t> output_index_blocks;
  std::unordered_map<std::string, std::uint64_t> item_key_blocks;
  std::unordered_map<std::uint64_t, std::string> block_text;
  RawUsage usage;
  std::uint64_t next_block_index = 0;
  bool message_started = false;
  bool finished = false;  // the closing sequence has been queued
  bool saw_tool_call = false;
};

// Handles one event. Empty data and "[DONE]" are ignored.
ModelResult<std::monostate> dispatch_event(ResponsesStreamState& state, std::string_view event_type,
                                           std::string_view data);
// The same for data its caller has already parsed (a WebSocket frame is read once for its type,
// for the chain's record of output items and for the answer).
ModelResult<std::monostate> dispatch_parsed_event(ResponsesStreamState& state, std::string_view event_type,
                                                  const json::Value& event);

// The event type of a WebSocket frame: its top-level string `type`, else the empty text (also
// for a frame that is not a JSON object).
std::string frame_event_type(const json::Value& frame);

// The closing sequence, at most once per state (also used when a body ends without a terminal
// event).
void finish_response(ResponsesStreamState& state);

// The first string among `text`, `arguments`, `summary_text`, `summary` of the event, then of
// its `item` object.
std::optional<std::string> done_text(const json::Value& event);

// Queues the part of `final_text` the deltas did not deliver, when what arrived is a strict
// prefix of it.
void append_missing_suffix(ResponsesStreamState& state, std::uint64_t block, const std::string& final_text,
                           ResponsesBlockKind delta_kind);

// "png" image/png, "jpg"/"jpeg" image/jpeg, "webp" image/webp, else "image/<format>".
std::string image_media_type(std::string_view format);

// The key an image block is found by: the image item's id, `item_id`, `id`,
// "image_generation_<output index>", "image_generation".
std::string image_item_key(const json::Value& event, std::optional<std::uint64_t> output_index);

}  // namespace tavik::api::openai_responses
