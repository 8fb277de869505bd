#pragma once
// A shell command run as a background task of the task registry (the interface's /run): it does
// not block the conversation and shows in the task lists like any other task.
//
//   auto handle = launch_shell_task(tools, registry, {.task_id = "b1", .tool_name = "Bash",
//                                                    .description = cmd, .input = {{"command", cmd}}});
//   registry->kill_task("b1");  // stops it: the command's whole process group is killed
//
// The task is registered pending, then its runner marks it running, runs the one call through
// the tool road with the task's interrupt signal on the context and no default time-out (it runs
// until it ends or is stopped; a `timeout` in the input still holds), and records Completed (the
// result, its stdout as the summary) or Failed (the error text and a failure record). Stopping
// raises the signal, so the command and everything it started die with their process group, and
// a task once Killed stays Killed: the runner's late outcome never overwrites it.
//
// The user typed the command, so a question the tool would ask is taken as answered; a deny
// decision (a deny rule) still refuses the call.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "coordinator/task_registry.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "tool/registry.hpp"
#include "tool/tool_error.hpp"

namespace tavik::coordinator {

struct ShellTaskLaunch {
  std::string task_id;
  std::string tool_name;
  std::string description;  // also the command text when the input carries none
  json::Value input;
  bool background = false;
  std::optional<std::filesystem::path> cwd;  // none: the process's current directory
};

// Registers the task and starts its runner; "task spawn failed: unknown tool <name>" (nothing
// registered) when no enabled tool answers to the name. Dropping the handle lets the runner go on.
Result<async::JoinHandle<void>> launch_shell_task(std::shared_ptr<const tool::ToolRegistry> tools,
                                                  SharedTaskRegistry registry, ShellTaskLaunch launch);

// Adds `text` (whole lines) to what the shell task `id` has printed so far on `stream` ("stdout"
// or "stderr"), kept in its metadata under that name so that its lists show a running command's
// output; only the newest 64 KiB are kept. Nothing happens once the task has ended.
void append_shell_output(TaskRegistry& registry, std::string_view id, std::string_view stream, std::string_view text);

// The error text a failed shell task records for a tool error.
std::string shell_task_error_text(const tool::ToolError& error);

}  // namespace tavik::coordinator
