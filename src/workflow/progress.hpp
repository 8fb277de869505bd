#pragma once
// Progress of a workflow run: the start and end of each agent call, each phase entered and left,
// each log line. An update is recorded in the run's task (its activity text, progress entries
// and counters) and sent as one "workflow_progress" record on the Workflow tool call's progress
// channel, from which the front ends draw the run while it goes on.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "platform/json/json.hpp"
#include "tool/tool_context.hpp"

namespace tavik::workflow {

struct AgentProgress {
  std::uint64_t index = 0;  // the call's number within the run, from 1
  std::string state;        // "start", "completed" or "error"
  std::string label;
  std::optional<std::string> phase_title;
  std::uint64_t tokens = 0;
  std::uint64_t tool_calls = 0;
  std::vector<json::Value> tool_call_details;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error;
};

struct PhaseProgress {
  std::string title;
  std::string state;  // "start", "completed" or "error"
};

struct LogProgress {
  std::string message;
};

using WorkflowProgressUpdate = std::variant<AgentProgress, PhaseProgress, LogProgress>;

inline constexpr std::string_view kProgressKind = "workflow_progress";

// The update as the payload's `entry` (and the task's stored entry).
json::Value progress_entry_json(const WorkflowProgressUpdate& update);

// "agent start: label", "phase completed: title", or the log message; with `phase_prefix` an
// agent line in a non-blank phase starts with "{phase}: ".
std::string progress_line(const WorkflowProgressUpdate& update, bool phase_prefix);

// Records the update in a running workflow task: activity text, entry, counters. The entry's
// 1-based position, or 0 when nothing was recorded.
std::uint64_t record_workflow_progress(coordinator::TaskRegistry& registry, const std::string& task_id,
                                       const WorkflowProgressUpdate& update);

// Records and sends one update; never fails.
void send_workflow_progress(coordinator::TaskRegistry* registry, const std::string& task_id,
                            const tool::ToolContext& context, const WorkflowProgressUpdate& update);

struct RunIdentity {
  std::string run_id;
  std::string workflow_name;
  std::optional<std::string> summary;
};

// The two halves of send_workflow_progress, for an update whose record goes out later (or not at
// all): what recording it gave (its 1-based position, 0 when nothing was recorded, and the
// run's identity), then the record on the tool call's progress channel.
struct RecordedProgress {
  std::uint64_t sequence = 0;
  std::optional<RunIdentity> run;
};
// Without `keep_entry` the update sets the task's activity text and counters but is not kept in
// its list, so its sequence is 0: a log line past what the run keeps of its log (why: where the
// script driver records it).
RecordedProgress record_workflow_progress_of_run(coordinator::TaskRegistry* registry, const std::string& task_id,
                                                 const WorkflowProgressUpdate& update, bool keep_entry = true);
void emit_workflow_progress(const tool::ToolContext& context, const WorkflowProgressUpdate& update,
                            const RecordedProgress& recorded);

// {type, runId, workflowName, summary, sequence, entry}.
json::Value progress_event_json(const json::Value& entry, std::uint64_t sequence,
                                const std::optional<RunIdentity>& run);

// {runId, workflowName, summary, entries: [payload with each entry's sequence]}.
json::Value workflow_progress_json(const RunIdentity& run, const std::vector<coordinator::WorkflowProgressRecord>& entries);

// The `workflowProgress` record of a workflow task; nothing for another kind of task.
std::optional<json::Value> task_workflow_progress(const coordinator::TaskSnapshot& task);

// The status object of a running workflow task that passes both filters; nothing otherwise.
std::optional<json::Value> running_workflow_status_entry(const coordinator::TaskSnapshot& task,
                                                         const std::optional<std::string>& run_id,
                                                         const std::optional<std::string>& name);

}  // namespace tavik::workflow
