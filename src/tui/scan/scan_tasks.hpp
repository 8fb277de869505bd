#pragma once
// The background scan of the workspace, started once when the interface starts: three detached
// tasks side by side, each with its own sender of the update channel.
//   - root seed: the names directly in the root, at once;
//   - tracked files: git ls-files, else rg --files, else the native walk; ends with exactly one
//     of Complete, Failed or TimedOut (a time-out wins over a failure when every step failed);
//   - untracked files: git ls-files --others --exclude-standard, 2 s later, no fallback.
// A prefix seed lists a directory typed into an @-mention, once per directory and prefix.
// Nothing here reaches the user directly; the event loop turns the updates into the index.

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/async/runtime.hpp"
#include "tui/scan/ripgrep_lookup.hpp"
#include "tui/scan/scan_update.hpp"
#include "tui/scan/scanner_command.hpp"
#include "walk/git_paths.hpp"

namespace tavik::tui::scan {

// What the scan reads of the process, filled at the edge.
struct ScanEnvironment {
  RipgrepEnvironment ripgrep;
  walk::GitEnvironment git;
  std::string git_program = "git";  // a full path, or a name looked up on PATH
  std::chrono::milliseconds untracked_delay{2000};
  static ScanEnvironment from_process();
};

async::Task<void> root_seed(std::filesystem::path root, ScanSender sender);
async::Task<void> list_tracked(std::filesystem::path root, ScanSender sender, ScanEnvironment env);
async::Task<void> list_untracked(std::filesystem::path root, ScanSender sender, ScanEnvironment env);
async::Task<void> prefix_seed(std::filesystem::path root, std::string dir, std::string prefix, ScanSender sender);
async::Task<ScanStepResult> run_native_walk(std::filesystem::path root, ScanSender sender, std::size_t max_files,
                                            walk::GitEnvironment git_env);

// Spawns the three scan tasks, detached, on the runtime of `loop`.
void start_scan(const async::LoopHandle& loop, const std::filesystem::path& root, const ScanSender& sender,
                const ScanEnvironment& env);

}  // namespace tavik::tui::scan
