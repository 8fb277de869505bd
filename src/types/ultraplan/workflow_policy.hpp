#pragma once
// The policies of workflow controllers and of the agents their workflows start. A controller may
// only read and author or run workflows; an agent its workflow starts may read, edit, write and
// run shell commands but never start agents, teams, schedules or searches of its own, and carries
// the run's context (id, Execution Cards, drift, manifest, enforcement) with it.
//
//   if (auto child = workflow_agent_policy(controller)) ...  // "ultrawork_child" or "workflow_child"

#include <optional>

#include "types/ultraplan/policy.hpp"

namespace tavik::ultraplan {

// A plain workflow controller's policy: run "workflow_controller", phase "workflow", read-only,
// no shell, always enforced.
RuntimePolicy workflow_controller_policy();

// Whether `policy` is the plain workflow controller's (an ultrawork turn's), which belongs to no
// ultraplan run: there is no run state to keep and no run for its agents to serve.
bool is_plain_workflow_controller(const RuntimePolicy& policy);

// The policy of an agent a workflow starts under `parent`: "ultrawork_child" under an approved
// run's ultrawork controller (phase "ultrawork_execution"), "workflow_child" under a plain
// controller (phase "workflow"); none under any other policy.
std::optional<RuntimePolicy> workflow_agent_policy(const RuntimePolicy& parent);

}  // namespace tavik::ultraplan
