#pragma once
// What a worker started during an ultraplan run is told about the run: its id and phase, the
// worker's role (from the call's metadata), whether the run's policy is enforced, what the
// worker may do, what evidence it must report, the Execution Cards it follows and any drift of
// the files they name. The block goes before the worker's own prompt: the Agent tool's workers
// under a run's policy, and the agents a run's workflow starts during execution.

#include <optional>
#include <string>

#include "platform/json/json.hpp"
#include "types/ultraplan/policy.hpp"

namespace tavik::ultraplan {

// `base` unchanged without a run's policy; otherwise the block, then a blank line and `base`
// when `base` is not blank.
std::optional<std::string> ultraplan_role_context(std::optional<std::string> base,
                                                  const ultraplan::RuntimePolicy* policy,
                                                  const json::Value& metadata);

}  // namespace tavik::ultraplan
