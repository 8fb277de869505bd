#pragma once
// A workflow run as a task of the coordinator's registry: the run registers it when it starts,
// reports its progress into it (progress.hpp) and completes or fails it once at the end. Ended or
// unknown tasks are left alone by every call, so a run killed from the task list stays killed.
//
//   auto id = start_workflow_task(registry, {task_id, run_id, "review"}, run_interrupt);
//   ...
//   complete_workflow_task(registry, id, result, agents, /*notify=*/false);

#include <cstdint>
#include <optional>
#include <string>

#include "coordinator/task_registry.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/json/json.hpp"

namespace tavik::workflow {

struct WorkflowTaskStart {
  std::string task_id;
  std::string run_id;
  std::string name;                  // the description when there is no label
  std::optional<std::string> label;  // the description when present
  std::optional<std::string> output_path;
  std::optional<std::string> script_path;
  std::optional<json::Value> launch_value;
  std::uint64_t agent_count = 0;
};

// Registers the running task (replacing one under the same id) and returns its id. A workflow
// runs beside the conversation from its start, so it is a background task.
std::string start_workflow_task(coordinator::TaskRegistry& registry, WorkflowTaskStart start,
                                async::InterruptSignal interrupt);

// `notify` says whether the model is to be told of the end; the task's `notified` is its negation.
void complete_workflow_task(coordinator::TaskRegistry& registry, const std::string& task_id, json::Value result,
                            std::uint64_t agent_count, bool notify);
void fail_workflow_task(coordinator::TaskRegistry& registry, const std::string& task_id, std::string error,
                        bool notify);

}  // namespace tavik::workflow
