#pragma once
// Which POSIX shell a Windows build hands command lines to: the path the user names in
// TAVIK_GIT_BASH_PATH, else the bash.exe beside the Git for Windows whose git is on the search
// path, else bash.exe in one of the two standard install folders, else a plain `sh` that can be
// started, else nothing (the caller then runs the command through PowerShell). Every failure
// only moves the search on. The system is reached through probes so the choice is plain logic.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::tools_shell {

struct GitBashProbes {
  // The variable's value, when it is set and valid Unicode.
  std::function<std::optional<std::string>(std::string_view name)> env;
  // Whether the path's metadata can be read (links followed); a directory passes.
  std::function<bool(const std::string& path)> exists;
  // The standard output of `where.exe git`, or nothing when it could not be started.
  std::function<std::optional<std::string>()> where_git;
  // Whether `sh --version` could be started (its exit status does not matter).
  std::function<bool()> sh_starts;
};

inline constexpr std::string_view kGitBashPathVariable = "TAVIK_GIT_BASH_PATH";

// The program to start ("sh", a path, or the empty text when no shell was found).
std::string find_git_bash(const GitBashProbes& probes);

// The choice made once per process: the first caller runs the search, later callers (and
// callers arriving while it runs) get the stored text, whatever changed meanwhile.
class GitBashPath {
 public:
  explicit GitBashPath(GitBashProbes probes) : probes_(std::move(probes)) {}
  const std::string& get();

 private:
  GitBashProbes probes_;
  std::once_flag once_;
  std::string path_;
};

// The probes of this machine: the process environment (a value that is not valid UTF-8 counts as
// unset), file metadata with links followed, and child processes started without a shell and
// waited for on the calling thread (`where.exe git` with its output captured, `sh --version`
// with every stream on the null device). A Windows build would also start them without a
// console window; this build has no such flag.
GitBashProbes system_git_bash_probes();

// The process-wide choice, searched with the system probes on the first call.
const std::string& git_bash_path();

}  // namespace tavik::tools_shell
