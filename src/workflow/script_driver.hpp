#pragma once
// The run's side of a workflow script: it starts the script host process (`tavik-workflow`,
// which alone links the JavaScript engine), hands it the script body and answers its requests
// until the script ends: it counts and keys agent() calls, runs or replays them a few at a time
// and feeds their values back, keeps the budget, the phases and the log, and serves nested
// workflows. Everything here runs on the loop thread.
//
// Stopping: when the run's interrupt is raised the host is told to abort (an interrupt check
// stops even a script that never yields), every request then waiting is answered with "Workflow
// aborted", every worker the run started is stopped, and a host that does not end within a few
// seconds is killed. Workers still running when the script ends, or when a nested workflow ends,
// are stopped too.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "workflow/run_state.hpp"

namespace tavik::workflow {

// The script's value as JSON, or the text that ended it.
async::Task<Result<json::Value>> run_workflow_script(SharedRunState state, std::string body, json::Value args);

// At most this many agent calls of one script run at once: the processors less two, 1 to 16.
std::size_t agent_concurrency_limit();

// The script host program: TAVIK_WORKFLOW_HOST, else `tavik-workflow` beside the running
// executable, else `tavik-workflow` on the PATH.
std::filesystem::path script_host_program();

}  // namespace tavik::workflow
