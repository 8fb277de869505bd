#pragma once
// The turn loop beside a worker's query loop. It never talks to a model: it reads the query
// loop's events, keeps a running summary of the worker's turn (its text, tool calls, stop
// reason, token counts) and forwards what the coordinator side needs as `WorkerEvent`s on the
// worker's own channel, ending with exactly one `Finished`.
//
// Streamed text travels as the piece just appended (`TextDelta`), never as the whole text so
// far: a listener that wants the whole text appends the pieces itself, so a long answer streamed
// in small deltas costs work in proportion to its length, not to its length squared.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/usage.hpp"
#include "engine-core/query/query_event.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"

namespace tavik::coordinator {

// A tool's result as the query loop reports it: the JSON value, or the error text.
struct WorkerToolCall {
  std::string id;
  std::string name;
  json::Value input;
  std::optional<engine::ToolOutcome> result;  // absent until the result arrives
};

enum class WorkerStatus : std::uint8_t { Running, Completed, Cancelled, Failed };

struct WorkerOutcome {
  std::string final_text;
  std::vector<WorkerToolCall> tool_calls;
  std::optional<std::string> error;
  std::optional<api::StopReason> stop_reason;
  api::RawUsage usage;
  std::uint64_t cumulative_output_tokens = 0;
  bool context_reset = false;
  // The worker's event stream ended before it reported how it finished.
  bool stream_closed = false;
  WorkerStatus status = WorkerStatus::Failed;
};

namespace worker_event {
// Text appended to the current answer; `reset`: a new answer began and the text before is gone.
struct TextDelta {
  std::string text;
  bool reset = false;
};
struct ToolCallStarted {
  std::string id;
  std::string name;
  json::Value input;
};
struct ToolCallProgress {
  std::string id;
  std::string name;
  tool::ToolProgressEvent progress;
};
struct ToolCallFinished {
  std::string id;
  std::string name;
  engine::ToolOutcome output;
};
struct AssistantMessage {
  std::string text;
  std::uint64_t iteration = 0;
  api::RawUsage usage;  // merged so far
};
struct PermissionRequest {
  permissions::PermissionQuery query;
};
struct Finished {
  WorkerOutcome outcome;
};
}  // namespace worker_event

using WorkerEvent = std::variant<worker_event::TextDelta, worker_event::ToolCallStarted, worker_event::ToolCallProgress,
                                 worker_event::ToolCallFinished, worker_event::AssistantMessage,
                                 worker_event::PermissionRequest, worker_event::Finished>;

using WorkerEventSender = async::Sender<WorkerEvent>;
using WorkerEventReceiver = async::Receiver<WorkerEvent>;

// Reads `query_events` to the turn's end and sends the worker's events; the last is `Finished`.
// A send whose receiver is gone is dropped; the loop reads on to the end regardless.
async::Task<void> run_worker_turns(engine::QueryEventReceiver query_events, WorkerEventSender worker_events);

inline constexpr std::string_view kStreamEndedWithoutTerminal = "worker query stream ended without terminal event";

}  // namespace tavik::coordinator
