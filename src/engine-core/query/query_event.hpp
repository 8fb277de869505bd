#pragma once
// The records a query task sends while it runs one prompt turn, and the channel they travel on.
//
// Order and ending
// - Events of one turn arrive on ONE unbounded channel whose single receiver the caller of
//   `run_loop::spawn_query` holds. The loop, each tool call task and the permission relay send on
//   it; a send whose receiver is gone is dropped silently.
// - Every turn ends with exactly one FINAL event: `Completed`, `Interrupted` or `Error`. It is
//   always sent, also when the loop fails unexpectedly (an exception, an internal error: then an
//   `Error`). After it nothing more of the turn arrives and the channel closes once the task has
//   let go of its senders. `ContextReset` marks the seam where the same task starts again on a
//   replacement conversation; it is not final.
// - A turn stopped by the iteration limit sends `IterationLimitReached` and then `Completed`
//   with `iteration_limit_reached` set (front ends report it as `max_turn_requests`).
// - A tool call's `ToolStarted` precedes its own `ToolProgress` and `ToolResult`; the results of
//   several calls arrive in completion order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/request.hpp"
#include "api/stream_event.hpp"
#include "api/usage.hpp"
#include "permissions/permission.hpp"
#include "platform/async/channel.hpp"
#include "platform/json/json.hpp"
#include "tool/services.hpp"

namespace tavik::engine {

// What a tool call produced: the tool's JSON value, or an error text (the text the model reads
// as the tool's result).
class ToolOutcome {
 public:
  static ToolOutcome success(json::Value value) { return ToolOutcome(std::in_place_index<0>, std::move(value)); }
  // A success the PostToolUse hooks spoke to: `hook_feedback` is read by the model beside the
  // output; the output itself, which the front ends show and the transcript keeps, is the tool's.
  static ToolOutcome success(json::Value value, std::optional<std::string> hook_feedback) {
    ToolOutcome out(std::in_place_index<0>, std::move(value));
    out.hook_feedback_ = std::move(hook_feedback);
    return out;
  }
  static ToolOutcome failure(std::string text) { return ToolOutcome(std::in_place_index<1>, std::move(text)); }

  bool is_success() const { return v_.index() == 0; }
  // Preconditions: is_success().
  const json::Value& value() const { return std::get<0>(v_); }
  // Preconditions: !is_success().
  const std::string& error_text() const { return std::get<1>(v_); }
  const std::optional<std::string>& hook_feedback() const { return hook_feedback_; }
  // True for the error text a call gets when the turn was interrupted before or while it ran.
  bool is_interruption() const;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const ToolOutcome&, const ToolOutcome&);

 private:
  template <std::size_t I, class T>
  ToolOutcome(std::in_place_index_t<I> tag, T value) : v_(tag, std::move(value)) {}
  std::variant<json::Value, std::string> v_;
  std::optional<std::string> hook_feedback_;
};

// "Interrupted by user": the result of every call the interruption kept from running or ended.
inline constexpr std::string_view kInterruptedByUser = "Interrupted by user";

namespace query_event {

// One model stream event, exactly as received, forwarded before the loop folds it.
struct StreamChunk {
  api::ModelStreamEvent event;
};
// A finished answer (also one cut short by an interrupt) and the iteration it belongs to.
struct AssistantResponse {
  api::ModelTurnResponse response;
  std::uint64_t iteration_index = 0;
};
// Sent for each call just before its task starts.
struct ToolStarted {
  std::string tool_use_id;
  std::string tool_name;
  json::Value input;
};
// A progress record of a running tool; `tool_name` is the name the tool was dispatched under
// (`Mcp` for a call of an MCP tool by its model-facing name).
struct ToolProgress {
  std::string tool_use_id;
  std::string tool_name;
  tool::ToolProgressEvent progress;
};
// `tool_name` is the name the model used.
struct ToolResult {
  std::string tool_use_id;
  std::string tool_name;
  ToolOutcome outcome;
};
struct IterationLimitReached {
  std::uint64_t max_iterations = 0;
};
// A user message the loop added on someone else's behalf (queued input with its tags as handed
// over, the generated-images follow-up) and the iteration that will read it.
struct MessageAppended {
  api::ModelMessage message;
  std::uint64_t iteration = 0;
};
// The conversation was replaced by a plan implementation in a fresh context; not final.
struct ContextReset {
  std::vector<api::ModelMessage> messages;
  std::optional<std::string> plan;
};
struct CompactionStarted {
  std::size_t messages = 0;
};
struct CompactionFinished {
  std::size_t messages = 0;
  bool summarised = false;
  // The conversation after the compaction, when it changed: what a reload must replay in place
  // of the history before it.
  std::optional<std::vector<api::ModelMessage>> conversation;
  std::string trigger;  // "manual" or "auto"
  std::uint32_t tokens_before = 0;
  // False when the conversation was left as it was (too short to compact).
  bool changed = true;
};
// Final: the turn was interrupted.
struct Interrupted {};
// Final: the turn failed; `message` is the sentence to show.
struct Error {
  explicit Error(std::string message, std::optional<std::string> api_error = std::nullopt)
      : message(std::move(message)), api_error(std::move(api_error)) {}
  std::string message;
  // A failed model request: the provider's error as a front end shows it (see
  // request_failure::api_error_text).
  std::optional<std::string> api_error;
};
// Final: the model ended its turn (or the iteration limit stopped it, see above).
struct Completed {
  std::optional<api::ModelTurnResponse> last_response;
  api::RawUsage usage;          // the turn's usage, newest non-zero count of each kind
  api::StopReason stop_reason;  // end_turn when the model gave none
  bool iteration_limit_reached = false;
};
// A question for the person at the front end, raised by the turn's channel permission broker
// while a tool call waits; answer through `query.responder`.
struct PermissionRequest {
  permissions::PermissionQuery query;
};

// The answer's stream broke off before any visible output and the request goes out again: retry
// `retry` of at most `total`, after `error`. Not final; front ends tell the user, so that a
// stalled model is not a silent wait.
struct StreamRetry {
  std::uint32_t retry = 0;
  std::uint32_t total = 0;
  std::string error;
};

}  // namespace query_event

using QueryEvent = std::variant<query_event::StreamChunk, query_event::AssistantResponse, query_event::ToolStarted,
                                query_event::ToolProgress, query_event::ToolResult, query_event::IterationLimitReached,
                                query_event::MessageAppended, query_event::ContextReset, query_event::CompactionStarted,
                                query_event::CompactionFinished, query_event::Interrupted, query_event::Error,
                                query_event::Completed, query_event::PermissionRequest, query_event::StreamRetry>;

using QueryEventSender = async::Sender<QueryEvent>;
using QueryEventReceiver = async::Receiver<QueryEvent>;

// True for Completed, Interrupted and Error.
bool is_final_event(const QueryEvent& event);

// The kind's name ("StreamChunk", ...), for logs and test messages.
std::string_view query_event_name(const QueryEvent& event);

}  // namespace tavik::engine
