#pragma once
// The outside programs that list the workspace's files: git's ls-files (tracked, then untracked)
// and ripgrep's `--files`. Each runs in the workspace root; its output is read line by line and
// passed on in batches of 512 as it arrives, up to a cap on the number of paths, under a time
// limit. Batches already sent stay sent whatever happens after; the batch being filled when a
// run fails or times out is dropped. No child outlives its run: a capped one is asked to
// terminate, a timed-out or failed one is killed.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tui/scan/ripgrep_lookup.hpp"
#include "tui/scan/scan_update.hpp"

namespace tavik::tui::scan {

struct ScannerCommand {
  std::string program;  // a full path, or a name looked up on PATH
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::string label;  // reported on a time-out
  std::size_t path_limit = 0;
  bool untracked = false;
  std::chrono::milliseconds timeout{0};
  // git's listings: a line in double quotes is a C-style quoted path, read back to the real name.
  // Other listers print names as they are, and a name may begin with a quote.
  bool git_quoted = false;
};

struct ScanListing {
  bool capped = false;
  std::size_t emitted = 0;
};

struct ScanStepFailed {
  Error error;
};
struct ScanStepTimedOut {
  std::string label;
};
using ScanStepError = std::variant<ScanStepFailed, ScanStepTimedOut>;
using ScanStepResult = std::variant<ScanListing, ScanStepError>;

// The variant name and its payload, as logs show them: `Failed(...)`, `TimedOut("rg --files")`.
std::string describe(const ScanStepError& error);
// The message text of a failure, or the label of a time-out.
std::string message_of(const ScanStepError& error);

inline constexpr std::size_t kTrackedGitLimit = 100000;
inline constexpr std::size_t kUntrackedGitLimit = 5000;
inline constexpr std::size_t kFallbackLimit = 20000;

// How a search-path variable is split into directories. Posix: entries separated by ':', an
// empty entry kept (it names the current directory). Windows: entries separated by ';' outside
// double quotes, the quotes removed.
enum class SearchPathRules { Posix, Windows };
std::vector<std::string> split_search_path(std::string_view value, SearchPathRules rules);

// The program git's listings run, from the search path `path` (PATH; none when unset): the full
// path of the first "git.cmd" on it that is a regular file (a link to one counts, a directory
// does not), else the bare name "git" for the launcher to look up. A "git.cmd" thus wins over a
// git found in an earlier directory.
std::string resolve_git_program(const std::optional<std::string>& path,
                                 SearchPathRules rules = SearchPathRules::Posix);

// The commands of the table, ready to run.
ScannerCommand git_tracked_command(const std::filesystem::path& root, std::size_t path_limit,
                                   const std::string& git = "git");
ScannerCommand git_untracked_command(const std::filesystem::path& root, std::size_t path_limit,
                                     const std::string& git = "git");
ScannerCommand ripgrep_files_command_for(const std::filesystem::path& root, const std::filesystem::path& rg,
                                         std::size_t path_limit);

// Runs `command` to its end (time-out included), sending its paths on `sender`.
async::Task<ScanStepResult> run_scanner_command(ScannerCommand command, ScanSender sender);

// git ls-files for tracked (untracked false) or untracked files.
async::Task<ScanStepResult> git_ls_files_command(std::filesystem::path root, bool untracked, ScanSender sender,
                                                 std::size_t path_limit, std::string git = "git");

// rg --files, after looking ripgrep up in `env`; a missing rg is a failure "rg not found: ...".
async::Task<ScanStepResult> ripgrep_files_command(std::filesystem::path root, ScanSender sender, std::size_t path_limit,
                                                  RipgrepEnvironment env);

}  // namespace tavik::tui::scan
