#pragma once
// The byte level of the protocol connection: reading frames, writing messages in the client's
// own framing, and the bytes of a `session/update` notification.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "acp/server/byte_stream.hpp"
#include "acp/server/framing.hpp"
#include "protocol/session_update.hpp"

namespace tavik::acp::transport {

struct Frame {
  std::string body;
};
// A message longer than the decoder's limit was announced (or a line grew past it); its bytes
// are being discarded.
struct OversizeFrame {
  std::uint64_t declared = 0;
};
struct EndOfInput {};
struct ReadError {
  Error error;
};
using ReadOutcome = std::variant<Frame, OversizeFrame, EndOfInput, ReadError>;

// One connection's inbound side.
class FrameReader {
 public:
  explicit FrameReader(std::unique_ptr<ByteReader> stream, std::size_t max_frame_bytes = framing::kDefaultMaxFrameBytes)
      : stream_(std::move(stream)), decoder_(max_frame_bytes) {}

  // A frame already buffered is returned without reading; otherwise reads up to 64 KiB at a time
  // until one is complete. At end of input, an unfinished frame is dropped.
  async::Task<ReadOutcome> read_frame();

  framing::FramingMode mode() const { return decoder_.mode(); }

 private:
  std::unique_ptr<ByteReader> stream_;
  framing::FrameDecoder decoder_;
  // Everything the client wrote at once comes in with one read: each further read waits behind
  // whatever the loop has queued meanwhile (the work of the prompts just read, say), and the
  // frames behind it with it.
  std::vector<char> chunk_ = std::vector<char>(64u << 10);
};

// Writes `body` framed for `mode` (header framing, or one line for lines and before detection).
async::Task<Status> write_message(ByteWriter& writer, std::string_view body, framing::FramingMode mode);

// The notifications that carry one update, each
// {"jsonrpc":"2.0","method":"session/update","params":{"sessionId":...,"update":{...}}}.
// Thinking text goes out as the protocol's `agent_thought_chunk`, slash commands as
// `available_commands_update`, and a queued message the turn took as one `user_message_chunk`
// per content block whose `messageId` is the queued uuid (`_meta.queuedUserMessage` holds the
// uuid and the image paste ids). Kinds the protocol has no form for (thinking ends, compaction
// marks, context resets, token usage) give nothing to send.
// Errors: "failed to serialize notification params: " + the conversion's error.
Result<std::vector<std::string>> session_update_notification(const protocol::SessionUpdateParams& params);

// The tool calls one connection has announced and not yet seen end. The engine announces a call
// the model streamed twice: by name as it streams, then whole (title and raw input) when it runs.
// A client takes every `tool_call` for a new call, so the second announcement goes out as a
// `tool_call_update` carrying the same title, kind and raw input (the protocol's update takes
// both), without its "pending", which would move a call already in progress back.
class ToolCallAnnouncements {
 public:
  // The notifications of `params`, as above, with a call already announced in its session sent as
  // a change to that call; a call's completed or failed update ends what is kept of it.
  Result<std::vector<std::string>> notification(const protocol::SessionUpdateParams& params);

 private:
  std::unordered_set<std::string> open_;  // session id, a NUL, tool call id
};

}  // namespace tavik::acp::transport
