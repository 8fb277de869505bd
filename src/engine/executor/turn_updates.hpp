#pragma once
// The session updates a turn publishes while its query runs: the streamed answer (text as agent
// message chunks, thinking as thinking deltas, tool-use blocks as pending tool calls, throttled
// token-usage estimates) and the life of each tool call (pending, in_progress, progress,
// completed or failed).
//
// Every `rawInput` / `rawOutput` sent is a JSON object, as the protocol requires: a tool input
// or output of another kind is wrapped (`{"input": ...}`, `{"output": ...}`, a failure as
// `{"error": "<text>"}`). Without a publisher nothing is published and no state changes.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "acp/server/publisher.hpp"
#include "api/stream_event.hpp"
#include "engine/query/query_event.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::executor {

struct StreamPublishState {
  std::map<std::uint64_t, std::string> tool_use_blocks;  // block index -> tool call id
  std::set<std::uint64_t> thinking_blocks;
  std::set<std::string> announced_calls;             // tool calls already published as pending
  std::map<std::string, json::Value> call_inputs;    // tool call id -> input, for locations
  std::uint64_t streamed_text_bytes = 0;
  std::uint32_t last_input_tokens = 0;
  std::uint32_t published_output_estimate = 0;
};

// `value` when it is an object, else {key: value}.
json::Value as_json_object(json::Value value, std::string_view key);

// The text a front end shows of a finished call: the model-facing result of a success, the
// error text of a failure.
std::string rendered_tool_output(std::string_view tool_name, const ToolOutcome& outcome);

async::Task<void> publish_stream_event(const std::string& session_id, StreamPublishState& state,
                                       const acp::SharedSessionUpdatePublisher& publisher,
                                       const api::ModelStreamEvent& event);

// ToolStarted, ToolProgress and ToolResult; other events publish nothing.
async::Task<void> publish_tool_event(const std::string& session_id, StreamPublishState& state,
                                     const acp::SharedSessionUpdatePublisher& publisher, const QueryEvent& event);

}  // namespace tavik::engine::executor
