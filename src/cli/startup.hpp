#pragma once
// Program start: from the parsed command line to exactly one run mode.
//
// Order: parse (help, version and parse errors end the process with the parser's status), the
// conflict checks, making each --add-dir absolute, entering --cwd, then one route, each beginning
// by setting up logging: headless subcommands, the Agent View (`agents` alone), or the main route
// (`--bg`, `--acp`, or the interactive interface). An error anywhere is printed as "Error: " and its debug
// rendering (message, then "Caused by:" and the causes), and the process exits with 1.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launch/channel_entries.hpp"
#include "cli/cli.hpp"
#include "launch/launch_options.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::cli {

enum class Route { Headless, AgentView, Main };

// The four combinations the parser cannot express, then a prompt given to a mode other than the
// interactive interface; first match wins.
Status check_conflicts(const Cli& cli);

// Any subcommand but a plain `agents` is headless; `agents` alone is the Agent View.
Route choose_route(const Cli& cli);

// Whether the route's log lines go to tavik.log (true) or standard error (false).
bool log_to_file(const Cli& cli, Route route);

// Makes `cwd` absolute (lexically) and enters it; returns the absolute path.
Result<std::filesystem::path> enter_cwd(const std::filesystem::path& cwd);

// Each --add-dir as an absolute, lexically normal directory (no trailing separator), relative ones
// taken from `base`; an empty path, one that does not exist or is not a directory, or a relative
// one without a base is an error naming it.
Result<std::vector<std::filesystem::path>> absolute_added_dirs(const std::vector<std::filesystem::path>& dirs,
                                                               const std::optional<std::filesystem::path>& base);

// The launch options of an interactive, ACP or background start.
Result<LaunchOptions> build_launch_options(const Cli& cli, std::vector<ChannelEntry> channels,
                                           std::vector<ChannelEntry> development_channels);

// Records bypassPermissions / auto as accepted for background sessions; failures are logged.
void persist_background_permission_acceptance(std::optional<PermissionMode> mode);

// Runs the parsed command line (after the parser succeeded) on the runtime's loop thread; the
// process's exit status, or the error to print. `acp_serving`, when given, is set once the
// protocol host has opened its transport (see `acp::run_acp_server`).
async::Task<Result<int>> run_cli(Cli cli, bool* acp_serving = nullptr);

// The --continue lookup: the stored session of the current directory whose transcript was
// written last; none when there is none.
std::optional<std::string> latest_stopped_session();

// The process entry: builds the runtime, runs main on it, prints the outcome, returns the exit
// status.
int run_main_runtime(int argc, char** argv);

}  // namespace tavik::cli
