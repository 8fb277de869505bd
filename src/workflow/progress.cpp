/*
 * Turns run updates into task state and progress records, and rebuilds the same records from a
 * stored task. On the live path an update is recorded in the registry first, which yields its
 * sequence and the run's identity, and emit_workflow_progress then sends a payload carrying both.
 * On the reading path task_workflow_progress and running_workflow_status_entry take a task
 * snapshot and wrap its kept entries with progress_event_json, so live and stored records have one
 * shape. Unset optional values are written as null, which keeps the keys present.
 */
#include "workflow/progress.hpp"

#include <limits>

#include "platform/base/overloaded.hpp"
#include "platform/text/text.hpp"

namespace tavik::workflow {

namespace {

json::Value optional_json(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// Stays at the maximum instead of wrapping to a small number. The test subtracts rather than adds
// so that it cannot overflow itself: with a two below the maximum and b at 5, a is greater than
// the maximum minus 5, and the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Both the kind and the detail type must match. Callers rely on this: once an identity is
// returned, the detail is known to hold a WorkflowTaskDetail. The values are copies, so they can
// be used after the registry visit has ended. The identity's summary is the task detail's label,
// not the task's own summary.
std::optional<RunIdentity> identity_of(const coordinator::TaskSnapshot& task) {
  if (task.kind != coordinator::TaskKind::LocalWorkflow) return std::nullopt;
  const auto* flow = std::get_if<coordinator::WorkflowTaskDetail>(&task.detail);
  if (!flow) return std::nullopt;
  return RunIdentity{flow->run_id, flow->name, flow->label};
}

}  // namespace

json::Value progress_entry_json(const WorkflowProgressUpdate& update) {
  return std::visit(Overloaded{
                        [](const AgentProgress& a) {
                          // Every agent entry has the same keys whatever its state; a duration or
                          // error not yet known is null, so a reader need not test for missing
                          // keys.
                          return json::Value{{"type", "agent"},
                                             {"index", a.index},
                                             {"state", a.state},
                                             {"phaseTitle", optional_json(a.phase_title)},
                                             {"label", a.label},
                                             {"tokens", a.tokens},
                                             {"toolCalls", a.tool_calls},
                                             {"toolCallDetails", a.tool_call_details},
                                             {"durationMs", a.duration_ms ? json::Value(*a.duration_ms)
                                                                          : json::Value(nullptr)},
                                             {"error", optional_json(a.error)}};
                        },
                        [](const PhaseProgress& p) {
                          return json::Value{{"type", "phase"}, {"title", p.title}, {"state", p.state}};
                        },
                        [](const LogProgress& l) { return json::Value{{"type", "log"}, {"message", l.message}}; },
                    },
                    update);
}

std::string progress_line(const WorkflowProgressUpdate& update, bool phase_prefix) {
  return std::visit(Overloaded{
                        [&](const AgentProgress& a) {
                          std::string line = "agent " + a.state + ": " + a.label;
                          // Affects agent lines alone. With phase "Build", state "start" and label
                          // "lint" the line is "Build: agent start: lint"; without the prefix, or
                          // with a blank phase title, it is "agent start: lint".
                          if (phase_prefix && a.phase_title && !text::is_blank(*a.phase_title)) {
                            line = *a.phase_title + ": " + line;
                          }
                          return line;
                        },
                        [](const PhaseProgress& p) { return "phase " + p.state + ": " + p.title; },
                        [](const LogProgress& l) { return l.message; },
                    },
                    update);
}

namespace {

// Records the update and reads the run's identity in the same visit: a run's progress list only
// grows, so copying the task to learn its name would make every update cost as much as all the
// ones before it.
std::uint64_t record_progress(coordinator::TaskRegistry& registry, const std::string& task_id,
                              const WorkflowProgressUpdate& update, std::optional<RunIdentity>* identity, bool keep) {
  // Remains 0 unless an entry is really appended below, which is how callers learn that nothing
  // was kept.
  std::uint64_t sequence = 0;
  std::string line = progress_line(update, false);
  // The text and the entry are built before the visit, which keeps the work done inside it small.
  // The visit moves them out, so they serve one call.
  json::Value entry = keep ? progress_entry_json(update) : json::Value();
  registry.update(task_id, [&](coordinator::TaskSnapshot& task) {
    // Read before the status test, so an update that arrives after the run has ended can still be
    // sent under the run's id and name, with sequence 0.
    if (identity) *identity = identity_of(task);
    if (task.status != coordinator::TaskStatus::Running) return;
    // Comes before the kind test, so a running task of another kind also gets the activity text,
    // though no entry or counters.
    task.summary = std::move(line);
    auto* flow = std::get_if<coordinator::WorkflowTaskDetail>(&task.detail);
    if (task.kind != coordinator::TaskKind::LocalWorkflow || !flow) return;
    // A sequence is the entry's place in the kept list, so an update that is not kept has none.
    if (keep) {
      // Taken before the append: the first entry gets 1, and a list of four gives the next one 5.
      sequence = flow->progress.size() + 1;
      flow->progress.push_back({sequence, std::move(entry)});
    }
    if (const auto* agent = std::get_if<AgentProgress>(&update)) {
      // The highest index seen stands for the number of agents, since the start and end updates of
      // one call share an index. Indexes 1, 3, 2 leave the count at 3.
      if (agent->index > flow->agent_count) flow->agent_count = agent->index;
      // The figures of each agent update are added to the totals, not put in place of earlier
      // ones. A call that reports 0 tokens at its start and 500 at its end adds 500; reporting the
      // 500 in both would add 1000.
      flow->total_tokens = saturating_add(flow->total_tokens, agent->tokens);
      flow->tool_call_count = saturating_add(flow->tool_call_count, agent->tool_calls);
    }
  });
  return sequence;
}

}  // namespace

std::uint64_t record_workflow_progress(coordinator::TaskRegistry& registry, const std::string& task_id,
                                       const WorkflowProgressUpdate& update) {
  // This caller has no use for the identity, so it passes null and the copy of the names is
  // skipped.
  return record_progress(registry, task_id, update, nullptr, true);
}

RecordedProgress record_workflow_progress_of_run(coordinator::TaskRegistry* registry, const std::string& task_id,
                                                 const WorkflowProgressUpdate& update, bool keep_entry) {
  RecordedProgress recorded;
  // Without a registry the result keeps its defaults, sequence 0 and no run, and the record can
  // still be sent with null in the run's fields.
  if (registry) recorded.sequence = record_progress(*registry, task_id, update, &recorded.run, keep_entry);
  return recorded;
}

void emit_workflow_progress(const tool::ToolContext& context, const WorkflowProgressUpdate& update,
                            const RecordedProgress& recorded) {
  // The entry is built from the update again, not taken from the task, so an update that was not
  // kept is sent in full too. The displayed line carries the phase prefix, unlike the text stored
  // in the task.
  json::Value payload = progress_event_json(progress_entry_json(update), recorded.sequence, recorded.run);
  context.send_progress_event(tool::ToolProgressEvent{std::string(kProgressKind), progress_line(update, true),
                                                      std::move(payload)});
}

void send_workflow_progress(coordinator::TaskRegistry* registry, const std::string& task_id,
                            const tool::ToolContext& context, const WorkflowProgressUpdate& update) {
  // The recording is an argument of the call, so it is finished before anything is sent.
  emit_workflow_progress(context, update, record_workflow_progress_of_run(registry, task_id, update));
}

json::Value progress_event_json(const json::Value& entry, std::uint64_t sequence,
                                const std::optional<RunIdentity>& run) {
  return json::Value{{"type", std::string(kProgressKind)},
                     {"runId", run ? json::Value(run->run_id) : json::Value(nullptr)},
                     {"workflowName", run ? json::Value(run->workflow_name) : json::Value(nullptr)},
                     {"summary", run ? optional_json(run->summary) : json::Value(nullptr)},
                     {"sequence", sequence},
                     {"entry", entry}};
}

json::Value workflow_progress_json(const RunIdentity& run, const std::vector<coordinator::WorkflowProgressRecord>& entries) {
  json::Value list = json::Value::array();
  for (const auto& e : entries) {
    // Uses the sequence stored with the entry, so a record rebuilt later has the same number as
    // the one sent live.
    list.push_back(progress_event_json(e.entry, e.sequence, run));
  }
  return json::Value{{"runId", run.run_id},
                     {"workflowName", run.workflow_name},
                     {"summary", optional_json(run.summary)},
                     {"entries", std::move(list)}};
}

std::optional<json::Value> task_workflow_progress(const coordinator::TaskSnapshot& task) {
  auto run = identity_of(task);
  if (!run) return std::nullopt;
  // std::get cannot throw here because identity_of has already checked the detail's type.
  return workflow_progress_json(*run, std::get<coordinator::WorkflowTaskDetail>(task.detail).progress);
}

std::optional<json::Value> running_workflow_status_entry(const coordinator::TaskSnapshot& task,
                                                         const std::optional<std::string>& run_id,
                                                         const std::optional<std::string>& name) {
  if (task.status != coordinator::TaskStatus::Running) return std::nullopt;
  auto run = identity_of(task);
  if (!run) return std::nullopt;
  // A filter that is not set lets every run through; when both are set, both must match exactly.
  if (run_id && run->run_id != *run_id) return std::nullopt;
  if (name && run->workflow_name != *name) return std::nullopt;
  const auto& flow = std::get<coordinator::WorkflowTaskDetail>(task.detail);
  // Two texts must be kept apart here: summary is the workflow's label, while lastProgress is the
  // task's activity text, which each recorded update overwrites. The counters are the totals kept
  // by record_progress.
  return json::Value{{"taskId", task.id},
                     {"runId", run->run_id},
                     {"workflowName", run->workflow_name},
                     {"summary", optional_json(run->summary)},
                     {"status", "running"},
                     {"lastProgress", optional_json(task.summary)},
                     {"startTimeMs", task.started_at_ms},
                     {"agentCount", flow.agent_count},
                     {"tokenCount", flow.total_tokens},
                     {"toolUseCount", flow.tool_call_count},
                     {"transcriptDir", optional_json(flow.output_path)},
                     {"scriptPath", optional_json(flow.script_path)},
                     {"args", flow.launch_value ? *flow.launch_value : json::Value(nullptr)},
                     {"workflowProgress", workflow_progress_json(*run, flow.progress)}};
}

}  // namespace tavik::workflow
