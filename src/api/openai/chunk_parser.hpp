#pragma once
// Translates the chunks of a streamed Chat Completions answer (one JSON document per SSE data
// field) into the provider-neutral event sequence: MessageStart on the first chunk; one text
// block and one thinking block at most, opened lazily and left open; one tool-use block per
// tool call index, its block index reserved when the index is first seen; all blocks closed
// together at the end in opening order, then MessageDelta (stop reason, usage) and MessageStop.
//
// Tool-call argument fragments that arrive before the call's id and name are held back and sent
// as one InputJson delta right after the block's start. A call that never gets both is never
// started; its reserved index is still closed and its arguments dropped.
//
// A chunk that carries an `error` object in place of `choices` queues one Error event and
// fails the answer: nothing else is queued for it, and the stream ends after that event.
// A chunk that is not JSON is a Protocol error; later chunks go on building the same message.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/stream_event.hpp"
#include "api/usage.hpp"

namespace tavik::api::openai {

struct PendingToolCall {
  std::string id;
  std::string name;
  std::string pending_arguments;
  std::uint64_t block_index = 0;
  bool started = false;
};

struct ChatStreamState {
  enum class BlockKind { Text, Thinking, ToolCall };
  struct OpenBlock {
    BlockKind kind;
    std::uint64_t tool_index = 0;
  };

  std::vector<OpenBlock> open_blocks;   // size = next block index
  std::deque<ModelStreamEvent> events;  // produced, not yet taken
  std::string model;
  std::string message_id;
  std::optional<StopReason> stop_reason;
  std::map<std::uint64_t, PendingToolCall> tool_calls;
  std::uint64_t text_index = 0;
  std::uint64_t thinking_index = 0;
  RawUsage usage;
  bool started = false;
  bool text_open = false;
  bool thinking_open = false;
  bool closed = false;  // closing events (or a provider error) queued
  bool failed = false;  // the server reported an error inside the stream
};

ModelResult<std::monostate> parse_chat_chunk(ChatStreamState& state, std::string_view data);

// Queues the closing events the first time; later calls and a failed state do nothing.
void finish_chat_stream(ChatStreamState& state);

// "stop" EndTurn, "length" MaxTokens, "tool_calls"/"function_call" ToolUse, "content_filter"
// Refusal, anything else Other with the text.
StopReason map_finish_reason(std::string_view reason);

}  // namespace tavik::api::openai
