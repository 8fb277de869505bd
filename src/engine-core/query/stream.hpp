#pragma once
// Presents a streamed model answer as session updates: answer text, thinking, each tool call as
// its input forms, server-side searches, image generation progress and a running token count.
//
// The turn executor calls `publish_stream_events` for every StreamChunk it takes off the query
// event channel, in order, awaiting each call; the state it passes carries what an event needs
// of the events before it (which block index is which tool call, the tool input so far, the
// token counts last published). One state per prompt turn; it is not locked.
//
// A tool call is titled from its input while the input still streams, from the members already
// complete (the path of a write whose content is still arriving), and the title is sent again
// only when it changes; the title of the whole input once it is complete.
//
// Token counts: every provider report that changes a count is published; between reports the
// output count is estimated at 4 bytes of streamed text, thinking and tool input per token and
// published in steps of at least 50 tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "session/publisher.hpp"
#include "api/stream_event.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/object_prefix.hpp"
#include "protocol/session_update.hpp"

namespace tavik::engine::stream {

// A tool call's input as it streams: the text so far and its scan, which tells when the object
// closed.
struct StreamedToolInput {
  std::string text;
  json::ObjectPrefix members;
};

struct StreamPublishState {
  std::unordered_map<std::uint64_t, std::string> image_calls;                        // block -> call id
  // Every image call announced this turn, in the order announced. Kept apart from the block map:
  // a later answer's image at the same block index replaces the map's entry, and an image whose
  // answer never finished (a stream cut off and retried) would then stay in progress for good.
  std::vector<std::string> announced_images;
  std::unordered_map<std::uint64_t, std::pair<std::string, std::string>> tool_uses;  // block -> (id, name)
  std::unordered_map<std::uint64_t, StreamedToolInput> tool_inputs;                  // block -> input so far
  std::uint64_t streamed_chars = 0;                                                  // bytes; saturating
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
};

// Publishes the updates of one stream event; nothing (and the state untouched) without a
// publisher.
async::Task<void> publish_stream_events(std::string session_id, StreamPublishState& state,
                                        session::SharedSessionUpdatePublisher publisher, api::ModelStreamEvent event);

// `token_usage` with both counts; nothing when both are 0.
async::Task<void> publish_token_usage(const session::SharedSessionUpdatePublisher& publisher, std::string session_id,
                                      std::uint32_t input_tokens, std::uint32_t output_tokens);

// Publishes `update` when there is a publisher.
async::Task<void> publish_if_present(const session::SharedSessionUpdatePublisher& publisher, std::string session_id,
                                     protocol::SessionUpdate update);

// One content item holding a text block.
std::vector<protocol::ToolCallContent> text_tool_content(std::string text);

// A copy of `value` when it is a JSON object; none otherwise.
std::optional<json::Value> raw_object(const json::Value& value);

}  // namespace tavik::engine::stream
