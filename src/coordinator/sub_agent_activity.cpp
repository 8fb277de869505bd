/*
 * Drains the event stream of one running worker into its registry task and ends with the worker's
 * outcome. Each event updates the task's summary line and, when the task is an agent's, its
 * activity log, live text or counters; paths from tool calls and their progress also go to the
 * caller, if there is one. The receiving loop keeps the streamed answer and the last finished one,
 * so a stream that closes without an outcome still yields the newest text in a failed result. A
 * wrapper around that loop turns an exception into a failed outcome. A null registry skips the
 * recording but not the draining.
 */
#include "coordinator/sub_agent_activity.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "coordinator/activity.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/worker_stats.hpp"
#include "platform/base/overloaded.hpp"
#include "platform/text/text.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::coordinator {

namespace {

// Makes `field` hold `whole`. While it holds the text before `piece` (its length and its last
// bytes agree), the piece is appended in place, so a long answer streamed in small pieces costs
// work in proportion to its length; anything else is replaced whole.
void follow_stream(std::optional<std::string>& field, std::string_view piece, const std::string& whole) {
  // `piece` must already be the end of `whole`; a longer piece would wrap this unsigned
  // subtraction. With whole "Hello world" and piece "world", `before` is 6, so a field holding
  // "Hello " gets only the last five bytes appended.
  const std::size_t before = whole.size() - piece.size();
  if (field && field->size() == before) {
    // Comparing at most 16 bytes keeps the check at constant cost however long the answer grows.
    // It is needed because a field such as the summary may meanwhile hold a tool line that happens
    // to have the same length.
    const std::size_t tail = std::min<std::size_t>(before, 16);
    if (std::string_view(*field).substr(before - tail) == std::string_view(whole).substr(before - tail, tail)) {
      field->append(piece);
      return;
    }
  }
  if (field) {
    field->assign(whole);
  } else {
    field.emplace(whole);
  }
}

// Adds in 64 bits and stops at the 32-bit maximum, so an overflowing token count reads as very
// large instead of wrapping to a small one: 4294967295 + 1 stays 4294967295.
std::uint32_t add32(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t(a) + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

// The event carries the same lines twice: joined by newlines as its message, and as a JSON array
// under "activity_lines". Without a caller or any line, no event is sent.
void send_activity(const std::optional<tool::ToolContext>& caller, const std::vector<std::string>& lines) {
  if (!caller || lines.empty()) return;
  std::string message;
  json::Value array = json::Value::array();
  for (const auto& l : lines) {
    if (!message.empty()) message += '\n';
    message += l;
    array.push_back(l);
  }
  json::Value data = json::Value::object();
  data["activity_lines"] = std::move(array);
  caller->send_progress_event(tool::ToolProgressEvent{"sub_agent_activity", std::move(message), std::move(data)});
}

// The caller sees the paths a worker touches, each without the access word in front of it.
std::vector<std::string> activity_lines(const std::vector<std::string>& entries) {
  std::vector<std::string> lines;
  for (const std::string& entry : entries) {
    // One entry may yield several paths or none, so the result can be longer or shorter than the
    // input; an empty result makes `send_activity` stay silent.
    for (std::string& path : tool::parse_allowed_root_entry(entry)) lines.push_back(std::move(path));
  }
  return lines;
}

}  // namespace

void record_text_activity(const SharedTaskRegistry& registry, const std::string& task_id, std::string_view piece,
                          const std::string& whole, TextEntries texts) {
  if (!registry) return;
  // The lambda borrows `piece` and `whole` by reference, so it must not be kept beyond this call.
  registry->update(task_id, [&](TaskSnapshot& task) {
    follow_stream(task.summary, piece, whole);
    if (auto* agent = std::get_if<AgentTaskDetail>(&task.detail)) {
      follow_stream(agent->live_text, piece, whole);
      // The answer to a message queued to the agent starts its own entry under that message.
      if (texts == TextEntries::PerAnswer && !agent->activity.empty() &&
          agent->activity.back().kind == AgentActivityEntry::Kind::QueuedMessage) {
        // Once pushed, this entry is the last one, so later pieces add no second entry. It keeps
        // the text streamed so far until `record_message_activity` replaces it with the finished
        // message.
        agent->activity.push_back({AgentActivityEntry::Kind::Text, whole, {}, {}, true, {}});
      }
    }
  });
}

// With `count` the task's counter is set to that number; without it the counter goes up by one
// from whatever the task already holds, stopping at its maximum.
void record_tool_call_activity(const SharedTaskRegistry& registry, const std::string& task_id,
                               const std::string& tool_use_id, const std::string& tool_name, const json::Value& input,
                               const std::string& line, std::optional<std::uint64_t> count) {
  if (!registry) return;
  registry->update(task_id, [&](TaskSnapshot& task) {
    task.summary = line;
    if (auto* agent = std::get_if<AgentTaskDetail>(&task.detail)) {
      // The call, its progress and its result are separate entries tied together by `tool_use_id`.
      // The `true` here is no verdict on the call: only the result entry carries the real success
      // flag.
      agent->activity.push_back({AgentActivityEntry::Kind::ToolCall, line, tool_use_id, tool_name, true, input});
      if (count) {
        agent->tool_use_count = *count;
      } else if (agent->tool_use_count != std::numeric_limits<std::uint64_t>::max()) {
        ++agent->tool_use_count;
      }
    }
  });
}

void record_tool_progress_activity(const SharedTaskRegistry& registry, const std::string& task_id,
                                   const std::string& tool_use_id, const std::string& tool_name,
                                   const std::string& message, const std::string& line) {
  if (!registry) return;
  registry->update(task_id, [&](TaskSnapshot& task) {
    task.summary = line;
    if (auto* agent = std::get_if<AgentTaskDetail>(&task.detail)) {
      // The entry keeps the bare message because the tool name has its own field; the summary has
      // no such field and takes `line`, where the name comes first.
      agent->activity.push_back({AgentActivityEntry::Kind::ToolProgress, message, tool_use_id, tool_name, true, {}});
    }
  });
}

void record_tool_result_activity(const SharedTaskRegistry& registry, const std::string& task_id,
                                 const std::string& tool_use_id, const std::string& tool_name, bool success,
                                 const std::string& line) {
  if (!registry) return;
  registry->update(task_id, [&](TaskSnapshot& task) {
    task.summary = line;
    if (auto* agent = std::get_if<AgentTaskDetail>(&task.detail)) {
      agent->activity.push_back({AgentActivityEntry::Kind::ToolResult, line, tool_use_id, tool_name, success, {}});
    }
  });
}

void record_message_activity(const SharedTaskRegistry& registry, const std::string& task_id, const std::string& text,
                             const api::RawUsage& usage, TextEntries texts) {
  if (!registry) return;
  // When cache hit or miss counts are present, a nonzero input count is taken as already including
  // them: input 1000, hit 900, miss 100 gives 1000, and with input 0 the sum 900 + 100 is used.
  // Otherwise cache reads and creations are added on top: input 50, read 900, creation 50 also
  // gives 1000.
  const std::uint32_t input =
      usage.prompt_cache_hit_tokens != 0 || usage.prompt_cache_miss_tokens != 0
          ? (usage.input_tokens != 0 ? usage.input_tokens
                                     : add32(usage.prompt_cache_hit_tokens, usage.prompt_cache_miss_tokens))
          : add32(add32(usage.input_tokens, usage.cache_read_input_tokens), usage.cache_creation_input_tokens);
  const std::uint64_t total = std::uint64_t(input) + usage.output_tokens;
  const bool blank = text::trim(text).empty();
  registry->update(task_id, [&](TaskSnapshot& task) {
    task.summary = text;
    if (auto* agent = std::get_if<AgentTaskDetail>(&task.detail)) {
      // The finished text supersedes the live one; clearing it also makes the next streamed piece
      // start the field afresh.
      agent->live_text.reset();
      if (texts == TextEntries::PerMessage) {
        // Overwritten, not summed: the total is that of the latest message. The per-answer mode
        // leaves this field alone.
        agent->total_tokens = total;
        if (!blank) agent->activity.push_back({AgentActivityEntry::Kind::Text, text, {}, {}, true, {}});
        return;
      }
      // A finished message takes over the text entry before it (one opened by its own streamed
      // text, or the message before it when no tool call came between them).
      if (!blank && !agent->activity.empty() && agent->activity.back().kind == AgentActivityEntry::Kind::Text) {
        agent->activity.back().text = text;
      } else if (!blank) {
        agent->activity.push_back({AgentActivityEntry::Kind::Text, text, {}, {}, true, {}});
      }
    }
  });
}

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended
// between events.
async::Task<WorkerOutcome> track_sub_agent_activity(WorkerEventReceiver events, SharedTaskRegistry registry,
                                                    std::string task_id, std::optional<tool::ToolContext> caller,
                                                    TextEntries texts) {
  std::uint64_t tools_seen = 0;
  // The answer streaming now, grown piece by piece; a finished answer ends it.
  std::string streamed;
  // Starts true so that the first piece is treated like the first one after a finished answer: it
  // clears the buffer before appending.
  bool answer_ended = true;
  // The last finished answer, and whether a newer one has streamed since (the last text wins).
  std::string finished_text;
  bool streamed_is_last = false;
  for (;;) {
    std::optional<WorkerEvent> next = co_await events.recv();
    if (!next) break;
    // The outcome is carried out of the visit in this variable because a `co_return` inside an arm
    // would belong to the lambda, not to this coroutine.
    std::optional<WorkerOutcome> outcome;
    // Every kind of event has its arm; a new kind does not compile until it is handled here.
    std::visit(Overloaded{
                   [&](worker_event::TextDelta& delta) {
                     // A tool call does not end an answer, so text after one continues the same
                     // buffer unless a finished message or a reset came between.
                     if (delta.reset || answer_ended) streamed.clear();
                     answer_ended = false;
                     streamed += delta.text;
                     streamed_is_last = true;
                     record_text_activity(registry, task_id, delta.text, streamed, texts);
                   },
                   [&](worker_event::ToolCallStarted& started) {
                     if (tools_seen != std::numeric_limits<std::uint64_t>::max()) ++tools_seen;
                     const std::string line = summarize_tool_activity(started.name, started.input);
                     // `send_activity` checks the caller itself; testing here as well spares
                     // working out the paths when nobody would receive them.
                     if (caller) send_activity(caller, activity_lines(tool_input_path(started.name, started.input)));
                     record_tool_call_activity(registry, task_id, started.id, started.name, started.input, line,
                                               texts == TextEntries::PerAnswer
                                                   ? std::nullopt
                                                   : std::optional<std::uint64_t>(tools_seen));
                   },
                   [&](worker_event::ToolCallProgress& progress) {
                     if (!progress.progress.text) return;
                     const std::string line = progress.name + ": " + *progress.progress.text;
                     send_activity(caller, activity_lines({line}));
                     record_tool_progress_activity(registry, task_id, progress.id, progress.name,
                                                   *progress.progress.text, line);
                   },
                   [&](worker_event::ToolCallFinished& finished) {
                     const bool ok = finished.output.is_success();
                     const std::string line =
                         ok ? finished.name + " ok" : finished.name + " error: " + finished.output.error_text();
                     record_tool_result_activity(registry, task_id, finished.id, finished.name, ok, line);
                   },
                   [&](worker_event::AssistantMessage& message) {
                     answer_ended = true;
                     streamed_is_last = false;
                     finished_text = message.text;
                     record_message_activity(registry, task_id, message.text, message.usage, texts);
                   },
                   [&](worker_event::PermissionRequest& question) {
                     // Nobody reads this stream to answer: the worker hears at once that the
                     // question was withdrawn rather than waiting on it.
                     question.query.responder.send(permissions::PermissionResponse::cancel());
                   },
                   [&](worker_event::Finished& end) { outcome = std::move(end.outcome); },
               },
               *next);
    if (outcome) co_return std::move(*outcome);
  }
  WorkerOutcome closed;
  // If "Done" was finished and "Next I" has streamed since, the result is "Next I"; if nothing
  // streamed after "Done", it is "Done".
  closed.final_text = streamed_is_last ? std::move(streamed) : std::move(finished_text);
  closed.error = std::string(kWorkerStreamClosed);
  // Marks this failure as a lost stream, apart from one the worker reported itself through its
  // final event.
  closed.stream_closed = true;
  closed.status = WorkerStatus::Failed;
  co_return closed;
}

// Awaiting the forwarder here means its caller gets an outcome even when the wait throws; the
// exception's text is kept after the fixed prefix in `error`, and the partial answer is lost.
async::Task<WorkerOutcome> outcome_or_wait_failure(async::Task<WorkerOutcome> forwarder) {
  std::string cause;
  try {
    co_return co_await std::move(forwarder);
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
    cause = "unknown error";
  }
  WorkerOutcome failed;
  failed.error = std::string(kWorkerWaitFailed) + cause;
  failed.status = WorkerStatus::Failed;
  co_return failed;
}

}  // namespace tavik::coordinator
