#pragma once
// The JavaScript every workflow context evaluates before the script: the clock and random
// numbers disabled, and the script-facing globals (agent, parallel, pipeline, phase, log, prompt,
// json, budget, workflow) built on the host functions.

#include <string_view>

namespace tavik::workflow_script {

std::string_view prelude_source();

}  // namespace tavik::workflow_script
