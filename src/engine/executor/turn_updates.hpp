#pragma once
// The session updates of a turn's tool calls: pending with the call's whole input, then
// in_progress, at dispatch; progress; completed or failed with the rendered result. The streamed
// answer itself is published by the query's stream publishing.
//
// Every `rawInput` / `rawOutput` sent is a JSON object, as the protocol requires: a tool input,
// output or progress datum of another kind is left out. Without a publisher nothing is published.

#include <cstdint>
#include <string>

#include "session/publisher.hpp"
#include "api/stream_event.hpp"
#include "engine-core/query/query_event.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::executor {

// `value` when it is an object, else {key: value}.
json::Value as_json_object(json::Value value, std::string_view key);

// ToolStarted, ToolProgress and ToolResult; other events publish nothing.
async::Task<void> publish_tool_event(const std::string& session_id,
                                     const session::SharedSessionUpdatePublisher& publisher, const QueryEvent& event);

}  // namespace tavik::engine::executor
