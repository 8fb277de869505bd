#pragma once
// The provider-neutral events of a streamed answer and the finished answer they fold into.
//
// The sequence every parser produces: one MessageStart; per block a ContentBlockStart, any
// number of ContentBlockDelta and a ContentBlockStop at the block's own index; a MessageDelta
// with the stop reason and usage; a MessageStop. An Error reports a provider error inside the
// stream (the accumulator turns it into a failed call).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/content.hpp"
#include "api/usage.hpp"
#include "platform/json/json.hpp"

namespace tavik::api {

// The opening of a content block.
namespace start {
struct Text {
  std::string text;
};
struct ToolUse {  // the input arrives as InputJson deltas
  std::string id;
  std::string name;
};
struct Thinking {
  std::string thinking;
};
struct ServerToolUse {
  std::string id;
  std::string name;
  json::Value input;  // complete at start
};
struct WebSearchResult {
  std::string tool_use_id;
  json::Value content;  // the provider's raw result content
};
struct GeneratedImage {
  std::string id;
  std::optional<std::string> status;
};
}  // namespace start

using ModelContentStart = std::variant<start::Text, start::ToolUse, start::Thinking, start::ServerToolUse,
                                       start::WebSearchResult, start::GeneratedImage>;

// More content for an open block.
namespace delta {
struct Text {
  std::string text;
};
struct InputJson {  // a fragment of the tool input's JSON text, to be concatenated
  std::string partial_json;
};
struct Thinking {
  std::string thinking;
};
struct Signature {
  std::string signature;
};
struct GeneratedImage {
  std::string data;  // Base64 of a partial or final image
  std::optional<std::string> revised_prompt;
  std::optional<std::string> media_type;
  // Which partial image this is, counted by the server (none on the final image).
  std::optional<std::uint64_t> partial_image_index;
};
}  // namespace delta

using ModelContentDelta =
    std::variant<delta::Text, delta::InputJson, delta::Thinking, delta::Signature, delta::GeneratedImage>;

namespace event {
struct MessageStart {
  std::string id;
  std::string model;
  RawUsage usage;
};
struct ContentBlockStart {
  std::uint64_t index = 0;
  ModelContentStart block;
};
struct ContentBlockDelta {
  std::uint64_t index = 0;
  ModelContentDelta delta;
};
struct ContentBlockStop {
  std::uint64_t index = 0;
};
struct MessageDelta {
  std::optional<StopReason> stop_reason;
  RawUsage usage;  // a zero count means none reported
};
struct MessageStop {};
struct Error {
  std::string error_type;
  std::string message;
};
}  // namespace event

using ModelStreamEvent = std::variant<event::MessageStart, event::ContentBlockStart, event::ContentBlockDelta,
                                      event::ContentBlockStop, event::MessageDelta, event::MessageStop, event::Error>;

// A finished answer.
struct ModelTurnResponse {
  std::string id;
  std::string model;
  std::vector<ContentBlock> content;
  std::optional<StopReason> stop_reason;
  RawUsage usage;
};

}  // namespace tavik::api
