#pragma once
// Bash (alias BashTool): runs one command line per call in a fresh `bash -c` (or `/bin/sh -c`
// where no bash is installed; on Windows the Git Bash found once per process, else PowerShell)
// in the context's working directory, and returns its output and exit code. A time-out and a
// non-zero exit are normal results; a context that runs its command untimed gives it no default
// time-out. Where the context's task control lists tasks, the command is listed as a running
// shell task while its call waits, and the user may move it to the background: the call then
// answers at once with the task's id and the command runs on as that task, from then on free of
// the default time-out (a `timeout` the call named still holds). A call that sets
// `run_in_background` starts its command as such a task at once, in the background, and answers
// with the task's id; the model is told when it ends. Where the control keeps no background tasks
// (a sub-agent, a front end that runs one turn and ends) such a call is refused, with code 401,
// before anyone is asked to allow it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tool/tool.hpp"

namespace tavik::tools_core {

inline constexpr std::uint64_t kBashDefaultTimeoutMs = 60000;
inline constexpr std::uint64_t kBashMaxTimeoutMs = 600000;

class BashTool final : public tool::Tool {
 public:
  // `default_timeout_ms`: how long a command whose input names no `timeout` may run; only tests
  // shorten it (the tool's texts tell the model 60000).
  explicit BashTool(std::uint64_t default_timeout_ms = kBashDefaultTimeoutMs);

  std::string name() const override { return "Bash"; }
  std::vector<std::string_view> aliases() const override { return {"BashTool"}; }
  std::string_view description() const override { return description_; }
  std::string_view prompt() const override;
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return false; }
  bool is_destructive(const json::Value&) const override { return true; }
  bool requires_permission(const json::Value&) const override { return true; }
  // Without a context nothing keeps background tasks: a background run is refused.
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;

 private:
  std::string description_;  // assembled once
  std::uint64_t default_timeout_ms_;
};

// The shell program: `bash` found on PATH, else "/bin/sh". Looked up once per process.
const std::string& shell_program();

// The program and arguments that run one command line. On Windows the shell is the Git Bash
// chosen once per process (`git_bash`, read only on Windows), handed "-c" and the command, or
// Windows PowerShell when none was found; elsewhere it is `shell_program()` with "-c".
struct ShellInvocation {
  std::string program;
  std::vector<std::string> args;
};
ShellInvocation bash_invocation(bool windows, const std::function<const std::string&()>& git_bash, std::string command);

#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

// The first executable `name` in the directories of a PATH-style list. Empty and relative entries
// are skipped: they mean the current directory, which the repository being worked on controls.
std::optional<std::string> find_executable(std::string_view name, std::string_view path_list);

}  // namespace tavik::tools_core
