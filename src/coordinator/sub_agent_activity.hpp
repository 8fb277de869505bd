#pragma once
// What the spawner's side makes of a running worker's events: each step recorded into the
// worker's task (its summary, activity list, live text and counts) and the files it touches sent
// as activity lines to the tool call that spawned it. The stream ends with the worker's outcome,
// or with a failed one when the worker vanished without reporting how it finished.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/usage.hpp"
#include "coordinator/task_registry.hpp"
#include "coordinator/worker_turns.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "tool/tool_context.hpp"

namespace tavik::coordinator {

inline constexpr std::string_view kWorkerStreamClosed = "worker event stream closed unexpectedly";
inline constexpr std::string_view kWorkerWaitFailed = "worker wait task failed: ";

// How a worker's texts are kept in its task's activity list.
enum class TextEntries : std::uint8_t {
  // Every finished message that is not blank is an entry of its own, and the task's token total
  // follows each message: a worker a tool spawned, whose every step its caller may read back.
  PerMessage,
  // One entry per answer, as a conversation reads: a finished message takes over the text entry
  // before it (unless a tool step came between), the answer to a message queued to the agent opens
  // its entry under that message as soon as it streams, each tool call adds to the task's tool
  // count, and the token total waits for the run's end. An agent the user started and talks to.
  PerAnswer,
};

// Reads the worker's events until `Finished` and returns its outcome; a stream whose senders are
// gone before that gives a failed outcome whose final text is the last text the worker produced.
// Without `registry` nothing is recorded; without `caller` nothing is sent. A permission question
// on the stream is answered at once as withdrawn, so the worker never waits on this reader.
async::Task<WorkerOutcome> track_sub_agent_activity(WorkerEventReceiver events, SharedTaskRegistry registry,
                                                    std::string task_id, std::optional<tool::ToolContext> caller,
                                                    TextEntries texts);

// Awaits `forwarder` (the reader of a worker's events) to the worker's outcome. A forwarder that
// throws gives a failed outcome whose error is kWorkerWaitFailed followed by the cause, with no
// final text and no tool calls: otherwise the run waiting for that outcome would wait for ever and
// the agent's task would stay running.
async::Task<WorkerOutcome> outcome_or_wait_failure(async::Task<WorkerOutcome> forwarder);

// The recording steps, each one change of the task under the registry's lock; an unknown id or no
// registry changes nothing, and a task that is not a local agent gets only its summary.

// `whole` is the answer streamed so far, ending in `piece`, the part just received: the summary
// and the live text become it.
void record_text_activity(const SharedTaskRegistry& registry, const std::string& task_id, std::string_view piece,
                          const std::string& whole, TextEntries texts);
// `count`: the tool calls the run has made so far, which the task's count becomes; none adds this
// call to the count the task already holds (saturating).
void record_tool_call_activity(const SharedTaskRegistry& registry, const std::string& task_id,
                               const std::string& tool_use_id, const std::string& tool_name, const json::Value& input,
                               const std::string& line, std::optional<std::uint64_t> count);
void record_tool_progress_activity(const SharedTaskRegistry& registry, const std::string& task_id,
                                   const std::string& tool_use_id, const std::string& tool_name,
                                   const std::string& message, const std::string& line);
void record_tool_result_activity(const SharedTaskRegistry& registry, const std::string& task_id,
                                 const std::string& tool_use_id, const std::string& tool_name, bool success,
                                 const std::string& line);
// The finished answer: the summary, the live text gone, and the text kept in the activity unless
// it is blank; per message, also the token total of `usage`.
void record_message_activity(const SharedTaskRegistry& registry, const std::string& task_id, const std::string& text,
                             const api::RawUsage& usage, TextEntries texts);

}  // namespace tavik::coordinator
