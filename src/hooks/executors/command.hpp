#pragma once
// Runs command handlers: the command text as the single last argument of `bash -c` (or
// `powershell -NoProfile -Command`, `node -e`), the hook input JSON on standard input, in the
// input's working directory, with the agent's environment, within the time limit. The command
// text is never spliced into another command line.
//
// A command that outlives its limit is killed with its whole process group: a hook stuck in a
// loop must not keep running unseen behind the agent.

#include "hooks/executor.hpp"
#include "platform/process/process.hpp"

#include <optional>

namespace tavik::hooks {

class CommandHookExecutor final : public HookExecutor {
 public:
  async::Task<HookExecution> execute(const HookHandlerConfig& handler, const HookInput& input,
                                     const HookRunOptions& options) const override;
};

inline constexpr std::chrono::seconds kCommandHookDefaultTimeout{60};

// How a run of a started command failed, if it did, in the order the run meets its steps:
// its input not written ("stdin write: "), its limit passed, its output or exit not read
// ("wait: ").
std::optional<HookError> command_run_failure(const process::Outcome& outcome, std::chrono::nanoseconds limit);

}  // namespace tavik::hooks
