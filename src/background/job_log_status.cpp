/*
 * Builds JSON lines that can follow a job's output, from data already in memory. One function
 * works from the stored record alone; the other walks the event list backwards until it meets the
 * point where output was last written.
 */
#include "background/job_log_status.hpp"

#include "platform/json/json.hpp"
#include "protocol/enum_table.hpp"
#include "protocol/session_update.hpp"

namespace tavik::background {

std::vector<std::string> job_log_status_lines(const JobState& state) {
  std::vector<std::string> out;
  if (state.pending_permission) {
    const PermissionQuerySnapshot& q = *state.pending_permission;
    json::Value options = json::Value::array();
    for (const auto& option : q.options) options.push_back(option.label);
    json::Value record{{"type", "permission_request"}};
    if (q.tool) record["tool"] = *q.tool;
    record["options"] = std::move(options);
    record["answer"] = "tavik permit " + state.job_id + " <number>";
    out.push_back(json::dump(record));
  }
  // Tested apart from the question above, so a record holding both gives two lines, the question
  // first.
  if (state.status == JobStatus::Failed) {
    json::Value record{{"type", "failed"}};
    if (state.error) record["error"] = *state.error;
    out.push_back(json::dump(record));
  }
  return out;
}

std::vector<std::string> unfinished_output_lines(const std::vector<JobEvent>& events) {
  using namespace protocol;
  std::vector<std::string> chunks;  // newest first
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    if (e->kind != "session_update") continue;
    auto params = deserialize_session_update_params(e->data);
    if (!params) continue;
    const SessionUpdate& update = params->update;
    if (const auto* chunk = update.get_if<AgentMessageChunk>()) {
      if (const auto* text = chunk->content.get_if<acp::TextContent>()) chunks.push_back(text->text);
      continue;
    }
    // What ends a piece of output: the reply before a call or a new message was written then, and
    // so was a finished call.
    const auto* call = update.get_if<ToolCall>();
    const auto* change = update.get_if<ToolCallUpdate>();
    const bool finished_call =
        change && (change->status == ToolCallStatus::Completed || change->status == ToolCallStatus::Failed);
    if (!call && !finished_call && !update.get_if<QueuedUserMessage>()) continue;
    // A call newer than any text is itself the piece in progress. Once text is gathered, the call
    // is just the boundary: for the events call, "Hel", "lo" the walk collects "lo", "Hel", stops
    // here, and the loop below joins them to "Hello".
    if (call && chunks.empty()) {
      return {json::dump(json::Value{{"type", "tool_call"},
                                     {"title", call->title},
                                     {"kind", std::string(wire_name(call->kind))},
                                     {"status", std::string(wire_name(call->status))}})};
    }
    // Without text, this point means the newest piece was a finished call or a queued message, so
    // the reply stays empty and no line is made.
    break;
  }
  std::string reply;
  for (auto c = chunks.rbegin(); c != chunks.rend(); ++c) reply += *c;
  if (reply.empty()) return {};
  return {json::dump(json::Value{{"type", "message"}, {"text", reply}})};
}

}  // namespace tavik::background
