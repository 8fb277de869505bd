#pragma once
// StreamAccumulator: folds the events of one streamed answer into a finished ModelTurnResponse.
// Used by `complete`, by compaction's summary request and by the query loop (which publishes
// each event as it arrives and feeds the same event here). One accumulator per request; push
// every event in order, stop at the first error a push returns, finish when the stream ends.
//
// Deltas are appended as they arrive; tool input JSON is parsed once, in finish().

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/error.hpp"
#include "api/stream_event.hpp"
#include "platform/base/error.hpp"

namespace tavik::api {

class StreamAccumulator {
 public:
  // Applies one event. Only an Error event fails (Permanent "<type>: <message>"); deltas for a
  // missing block or of the wrong kind are dropped with a debug log line.
  std::optional<ModelClientError> push(const ModelStreamEvent& event);
  // The most slots a block start may skip past the next free one; an index beyond is refused.
  static constexpr std::uint64_t kMaxIndexGap = 64;

  // The answer from what arrived; blocks in index order, filler text blocks included. Tool
  // input that does not parse becomes a JSON string of the raw text.
  ModelTurnResponse finish() &&;

  std::size_t block_count() const { return blocks_.size(); }

 private:
  struct OpenText {
    std::string text;
  };
  struct OpenToolUse {
    std::string id, name, input_json;
  };
  struct OpenThinking {
    std::string thinking;
    std::optional<std::string> signature;
  };
  struct OpenServerToolUse {
    std::string id, name, input_json;
    json::Value start_input;
  };
  struct OpenWebSearch {
    std::string tool_use_id;
    json::Value content;
  };
  struct OpenImage {
    std::string id, media_type, data;
    std::optional<std::string> status, revised_prompt;
  };
  using OpenBlock = std::variant<OpenText, OpenToolUse, OpenThinking, OpenServerToolUse, OpenWebSearch, OpenImage>;

  std::optional<ModelClientError> start_block(std::uint64_t index, const ModelContentStart& start);
  void apply_delta(std::uint64_t index, const ModelContentDelta& delta);

  std::vector<OpenBlock> blocks_;
  std::optional<std::string> id_;
  std::optional<std::string> model_;
  std::optional<StopReason> stop_reason_;
  RawUsage usage_;
};

namespace events {
// The free-function forms.
std::optional<ModelClientError> accumulate_stream_event(StreamAccumulator& acc, const ModelStreamEvent& event);
ModelTurnResponse finish_stream(StreamAccumulator acc);
}  // namespace events

}  // namespace tavik::api
