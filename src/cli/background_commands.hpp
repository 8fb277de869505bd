#pragma once
// The command line's background job routes: `--bg`, the headless job subcommands (logs, reply,
// permit, stop, kill, rm, respawn, attach), the hidden supervisor and worker entries, and the
// supervisor service commands (`bg ...`, `agents service ...`).

#include <optional>

#include "cli/cli.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::cli {

// `tavik --bg "<prompt>"`: queues the job and prints how to follow it.
async::Task<Status> run_bg_submit(const Cli& cli, const LaunchOptions& options);

// The job subcommands; nullopt for a subcommand that is not a background one.
async::Task<std::optional<Status>> run_background_command(const CliCommand& command);

}  // namespace tavik::cli
