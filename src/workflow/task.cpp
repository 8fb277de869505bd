/*
 * Writes the start and the end of a workflow run into the coordinator's task registry. Starting
 * builds a running snapshot with the workflow details and registers it together with the run's
 * interrupt. Completing and failing go through the registry's update and act only on a task that
 * is still running, so the first ending wins and later ones change nothing.
 */
#include "workflow/task.hpp"

namespace tavik::workflow {

std::string start_workflow_task(coordinator::TaskRegistry& registry, WorkflowTaskStart start,
                                async::InterruptSignal interrupt) {
  coordinator::TaskSnapshot task;
  task.id = start.task_id;
  task.kind = coordinator::TaskKind::LocalWorkflow;
  task.status = coordinator::TaskStatus::Running;
  // The description and the metadata copy the label, name and run id here, before the moves below
  // empty them. Label "Nightly" with name "review" shows as "Nightly".
  task.description = start.label ? *start.label : start.name;
  task.summary = "starting workflow";
  task.metadata = json::Value{{"workflow_run_id", start.run_id}};
  coordinator::WorkflowTaskDetail flow;
  flow.run_id = std::move(start.run_id);
  flow.name = std::move(start.name);
  flow.label = std::move(start.label);
  flow.output_path = std::move(start.output_path);
  flow.script_path = std::move(start.script_path);
  flow.launch_value = std::move(start.launch_value);
  flow.agent_count = start.agent_count;
  task.detail = std::move(flow);
  task.started_at_ms = coordinator::now_ms();
  task.background = true;
  // The task id is never moved out of start, since it is still needed as the key and as the return
  // value.
  registry.register_task(start.task_id, std::move(task), std::move(interrupt));
  return start.task_id;
}

void complete_workflow_task(coordinator::TaskRegistry& registry, const std::string& task_id, json::Value result,
                            std::uint64_t agent_count, bool notify) {
  registry.update(task_id, [&](coordinator::TaskSnapshot& task) {
    if (task.status != coordinator::TaskStatus::Running) return;
    task.status = coordinator::TaskStatus::Completed;
    task.result = std::move(result);
    task.notified = !notify;
    task.ended_at_ms = coordinator::now_ms();
    task.summary = "workflow completed";
    // The count is stored only when the detail is a workflow's; for another kind get_if gives
    // null.
    if (auto* flow = std::get_if<coordinator::WorkflowTaskDetail>(&task.detail)) flow->agent_count = agent_count;
  });
}

void fail_workflow_task(coordinator::TaskRegistry& registry, const std::string& task_id, std::string error,
                        bool notify) {
  registry.update(task_id, [&](coordinator::TaskSnapshot& task) {
    if (task.status != coordinator::TaskStatus::Running) return;
    task.status = coordinator::TaskStatus::Failed;
    // The summary must be built before the error text is moved into the task on the next line.
    task.summary = "workflow failed: " + error;
    task.error = std::move(error);
    task.notified = !notify;
    task.ended_at_ms = coordinator::now_ms();
  });
}

}  // namespace tavik::workflow
