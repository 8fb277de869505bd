#pragma once
// The top directory of the git repository holding a folder: what `git rev-parse --show-toplevel`
// prints when run there. The program is started directly (no shell, so a folder name is never
// read as shell text), without standard input and with its error output discarded; the caller
// waits for it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavik::config {

// Git run in `dir` with `args`: its standard output as printed, or none when git cannot be
// started there or exits with a failure.
std::optional<std::string> git_output(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Git's standard output as it printed it (untrimmed, not checked as UTF-8), or none when git
// cannot be started there or exits with a failure.
std::optional<std::string> git_toplevel_output(const std::filesystem::path& dir);

}  // namespace tavik::config
