/*
 * Turns the query loop's events into the worker's own events while building up the outcome of the
 * turn. One coroutine reads the events in order and changes a single TurnSummary, which holds both
 * the running state and the outgoing channel. Streamed pieces grow the current text, and each full
 * response then replaces it. Completed, Interrupted and Error events, or a closed channel, end the
 * loop, and every one of these paths sends one Finished built from the summary.
 */
#include "coordinator/worker_turns.hpp"

#include <limits>

#include "api/client.hpp"
#include "api/usage_merge.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::coordinator {
namespace {

constexpr std::string_view kTarget = "tavik_coordinator::worker";

// Unicode white space: an answer of only ideographic spaces has no substance either.
bool blank(std::string_view text) { return text::is_blank(text); }

// The turn's running summary. The current text grows in place; whether it holds anything but
// white space is kept from the pieces, so no delta rereads the whole text.
class TurnSummary {
 public:
  explicit TurnSummary(WorkerEventSender out) : out_(std::move(out)) {}

  void send(WorkerEvent event) { out_.send(std::move(event)); }

  // Sends nothing itself: the reset travels with the first text piece of the new answer, so a
  // response that streams no text tells the listener of no reset.
  void begin_answer() {
    keep_current();
    current_.clear();
    current_nonblank_ = false;
    reset_pending_ = true;
  }
  void append(const std::string& piece) {
    current_ += piece;
    // Once the flag is set, later pieces aren't tested. With the pieces "  ", "a", " " the second
    // sets it and the third is only appended.
    if (!current_nonblank_ && !blank(piece)) current_nonblank_ = true;
    send(worker_event::TextDelta{piece, std::exchange(reset_pending_, false)});
  }
  // Swaps in the full text of a response without sending a delta. A response without text, such as
  // one of tool calls alone, leaves the current text blank, and the text it replaced is kept for
  // final_text.
  void replace_text(std::string text) {
    keep_current();
    current_ = std::move(text);
    current_nonblank_ = !blank(current_);
  }
  const std::string& current() const { return current_; }

  // The latest answer wins unless it is blank. After "Found it" and then an empty answer the
  // result is "Found it"; with no substantial text at all it is empty.
  std::string final_text() const {
    if (current_nonblank_) return current_;
    return last_nonblank_.value_or(std::string());
  }

  // Call this once, at the end: it moves the tool calls out of the summary.
  WorkerOutcome outcome(WorkerStatus status, std::optional<std::string> error) {
    WorkerOutcome out;
    out.final_text = final_text();
    out.tool_calls = std::move(tool_calls);
    out.error = std::move(error);
    out.stop_reason = stop_reason;
    out.usage = usage;
    out.cumulative_output_tokens = cumulative_output_tokens;
    out.context_reset = context_reset;
    out.status = status;
    return out;
  }

  std::vector<WorkerToolCall> tool_calls;
  std::optional<api::StopReason> stop_reason;
  api::RawUsage usage;
  std::uint64_t cumulative_output_tokens = 0;
  bool context_reset = false;
  // Set when the limit event arrives and read only on Completed, where it turns the end into a
  // failure.
  std::optional<std::uint64_t> iteration_limit;

 private:
  // The text being replaced survives as the last non-blank text when it held anything.
  void keep_current() {
    // A blank current text leaves the older kept text alone, so several blank answers in a row
    // don't lose it.
    if (current_nonblank_) last_nonblank_ = current_;
  }

  WorkerEventSender out_;
  std::string current_;
  bool current_nonblank_ = false;
  bool reset_pending_ = false;
  std::optional<std::string> last_nonblank_;
};

}  // namespace

// Both channel ends are taken by value, so they live in the coroutine's frame across each
// suspension.
async::Task<void> run_worker_turns(engine::QueryEventReceiver query_events, WorkerEventSender worker_events) {
  namespace qe = engine::query_event;
  TurnSummary turn(std::move(worker_events));
  std::optional<std::string> error;
  for (;;) {
    std::optional<engine::QueryEvent> next = co_await query_events.recv();
    // A channel that closes before a terminal event leaves `error` empty, so the turn ends as
    // Failed with the fixed stream-ended message.
    if (!next) break;
    engine::QueryEvent& event = *next;
    if (auto* chunk = std::get_if<qe::StreamChunk>(&event)) {
      if (std::holds_alternative<api::event::MessageStart>(chunk->event)) {
        turn.begin_answer();
      } else if (auto* delta = std::get_if<api::event::ContentBlockDelta>(&chunk->event)) {
        if (auto* text = std::get_if<api::delta::Text>(&delta->delta)) turn.append(text->text);
      }
    } else if (auto* answer = std::get_if<qe::AssistantResponse>(&event)) {
      turn.replace_text(api::provider::message_text(answer->response));
      // The last response's own reason, none included: an interrupted or failed turn never reports
      // why an earlier response stopped as its own end.
      turn.stop_reason = answer->response.stop_reason;
      api::merge_usage(turn.usage, answer->response.usage);
      const std::uint64_t out = answer->response.usage.output_tokens;
      const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      // Adds without wrapping: the room left is compared before the sum is made. With 5 left below
      // the maximum and 10 to add, the total stops at the maximum.
      turn.cumulative_output_tokens = max - turn.cumulative_output_tokens < out ? max : turn.cumulative_output_tokens + out;
      turn.send(worker_event::AssistantMessage{turn.current(), answer->iteration_index, turn.usage});
    } else if (auto* started = std::get_if<qe::ToolStarted>(&event)) {
      turn.send(worker_event::ToolCallStarted{started->tool_use_id, started->tool_name, started->input});
      turn.tool_calls.push_back(WorkerToolCall{started->tool_use_id, started->tool_name, started->input, std::nullopt});
    } else if (auto* progress = std::get_if<qe::ToolProgress>(&event)) {
      turn.send(worker_event::ToolCallProgress{progress->tool_use_id, progress->tool_name, progress->progress});
    } else if (auto* result = std::get_if<qe::ToolResult>(&event)) {
      // Searches from the newest call, so a repeated id gives the result to its latest call. A
      // result with an unknown id changes no record, but its event is still sent below.
      for (auto it = turn.tool_calls.rbegin(); it != turn.tool_calls.rend(); ++it) {
        if (it->id == result->tool_use_id) {
          it->result = result->outcome;
          break;
        }
      }
      turn.send(worker_event::ToolCallFinished{result->tool_use_id, result->tool_name, result->outcome});
    } else if (auto* limit = std::get_if<qe::IterationLimitReached>(&event)) {
      // Reaching the limit doesn't end the loop; events are read on until a terminal one arrives.
      turn.iteration_limit = limit->max_iterations;
      log::warn(kTarget, "tavik-coordinator worker hit iteration limit",
                {{"iterations", std::to_string(limit->max_iterations)}});
    } else if (auto* appended = std::get_if<qe::MessageAppended>(&event)) {
      log::debug(kTarget, "tavik-coordinator worker observed attachment injection",
                 {{"iteration", std::to_string(appended->iteration)}});
    } else if (std::holds_alternative<qe::ContextReset>(event)) {
      turn.context_reset = true;
      log::debug(kTarget, "tavik-coordinator worker observed context reset");
    } else if (std::holds_alternative<qe::CompactionStarted>(event) ||
               std::holds_alternative<qe::CompactionFinished>(event)) {
      log::debug(kTarget, "tavik-coordinator worker observed compaction event");
    } else if (auto* question = std::get_if<qe::PermissionRequest>(&event)) {
      turn.send(worker_event::PermissionRequest{std::move(question->query)});
    } else if (auto* done = std::get_if<qe::Completed>(&event)) {
      // Without a last response, the text and usage gathered so far stand.
      if (done->last_response) {
        turn.replace_text(api::provider::message_text(*done->last_response));
        api::merge_usage(turn.usage, done->last_response->usage);
      }
      turn.stop_reason = done->stop_reason;
      std::optional<std::string> limit_error;
      if (turn.iteration_limit) {
        limit_error = "worker reached iteration limit after " + std::to_string(*turn.iteration_limit) +
                      " iterations before completing";
      }
      // Decided before the next statement moves `limit_error` away.
      const WorkerStatus status = limit_error ? WorkerStatus::Failed : WorkerStatus::Completed;
      turn.send(worker_event::Finished{turn.outcome(status, std::move(limit_error))});
      co_return;
    } else if (std::holds_alternative<qe::Interrupted>(event)) {
      // A cancelled turn still reports the text, tool calls and usage gathered up to the
      // interruption, with no error text.
      turn.send(worker_event::Finished{turn.outcome(WorkerStatus::Cancelled, std::nullopt)});
      co_return;
    } else if (auto* failed = std::get_if<qe::Error>(&event)) {
      // Leaves the loop for the Failed send below, which uses this message in place of the
      // stream-ended one.
      error = failed->message;
      break;
    }
  }
  turn.send(worker_event::Finished{
      turn.outcome(WorkerStatus::Failed, error ? std::move(error) : std::optional<std::string>(kStreamEndedWithoutTerminal))});
}

}  // namespace tavik::coordinator
