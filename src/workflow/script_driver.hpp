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

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "workflow/run_state.hpp"

namespace tavik::workflow {

// The script's value as JSON, or the text that ended it.
async::Task<Result<json::Value>> run_workflow_script(SharedRunState state, std::string body, json::Value args);

// What a script may use: memory (the script host's whole resident memory) and JavaScript run
// time (waiting for agents does not count). Reaching either stops the script with an error
// naming the limit.
struct ScriptLimits {
  std::uint64_t memory_bytes = 0;
  std::uint64_t run_time_ms = 0;
};

// The default memory limit: 1 GiB, or a quarter of the machine's memory when that is less.
std::uint64_t default_script_memory_bytes();
inline constexpr std::uint64_t kDefaultScriptRunTimeMs = 60'000;

// The limits from TAVIK_WORKFLOW_MAX_MEMORY_MB and TAVIK_WORKFLOW_SCRIPT_TIMEOUT_MS (unset or
// empty: the defaults); a value that is not a whole number in range is an error naming the
// variable and the range.
Result<ScriptLimits> script_limits(const char* memory_mb, const char* run_time_ms);
Result<ScriptLimits> script_limits_from_environment();

// At most this many agent calls of one script run at once: the processors less two, 1 to 16.
std::size_t agent_concurrency_limit();

// The script host program: TAVIK_WORKFLOW_HOST (a bare name is looked up on the PATH), else
// `tavik-workflow` beside the running executable, else the first `tavik-workflow` in an absolute
// PATH directory. Only an executable file counts; when none is found, the error says where it
// was looked for and how to supply it. A copy of tavik installed without its script host cannot
// run workflows, so the Workflow tool is offered only when this finds one.
Result<std::filesystem::path> script_host_program();

// The same search on explicit inputs (the configured value, the running executable, PATH).
Result<std::filesystem::path> find_script_host(const std::optional<std::string>& configured,
                                               const std::optional<std::filesystem::path>& self,
                                               const std::optional<std::string>& path_list);

}  // namespace tavik::workflow
