#pragma once
// The one way the shell tools run a command: a fresh child per call (nothing carries over between
// calls), standard input from /dev/null, both output streams read line by line with every line
// relayed as a progress event ("stdout"/"stderr") the moment it is complete, a time-out on the
// whole run, and the JSON object the tool returns.
//
// Watchers get the output coalesced (tools-core/output_progress.hpp): one event per stream at
// most every kShellProgressStep, each with at most the newest kShellProgressKeep bytes.
//
// The child runs in a process group of its own: a time-out, a raised interrupt on the context or
// an abandoned call kills the whole group, so a pipeline or a grandchild holding the pipes dies
// with it. A child killed by a signal reports exit code 128 + the signal number. Each stream keeps
// at most its first and last MiB; what lies between is replaced by one line saying how much was
// left out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "tool/tool.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tools_core {

struct ShellRunRequest {
  std::string tool_name;  // carried into every error
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;  // absent: the agent's own directory
  std::optional<std::uint64_t> timeout_ms = 60000;  // absent: the command runs until it ends or is stopped
  // Once raised, `timeout_ms` no longer applies.
  std::optional<async::InterruptSignal> lift_timeout;
  // A second live view of the output, coalesced like the call's own: a listed command's task
  // follows what it prints through it.
  std::optional<async::Sender<tool::ToolProgressEvent>> output_copy;
};

struct ShellRunOutcome {
  std::vector<std::string> stdout_lines;
  std::vector<std::string> stderr_lines;
  bool timed_out = false;
  std::int32_t exit_code = 0;
};

inline constexpr std::size_t kShellStreamCap = 2u << 20;
inline constexpr std::chrono::milliseconds kShellProgressStep{100};
inline constexpr std::size_t kShellProgressKeep = 16u << 10;

// Errors: ExecutionFailed with the launch error; Cancelled ("Interrupted by user") when the
// context's interrupt was raised.
async::Task<tool::ToolResult<ShellRunOutcome>> run_shell_command(ShellRunRequest request,
                                                                 const tool::ToolContext& context);

// Splits a byte stream into lines: a line ends at "\n", one "\r" before it goes with it, a last
// line without "\n" is still a line; invalid UTF-8 becomes U+FFFD.
class LineSplitter {
 public:
  // Calls `on_line` for every line completed by `chunk`.
  template <class F>
  void feed(std::string_view chunk, F&& on_line) {
    for (;;) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending_.append(chunk);
        return;
      }
      pending_.append(chunk.substr(0, nl));
      on_line(take());
      chunk.remove_prefix(nl + 1);
    }
  }
  // The unfinished last line, if any.
  std::optional<std::string> finish();

 private:
  std::string take();
  std::string pending_;
};

// All lines of `bytes` as LineSplitter cuts them.
std::vector<std::string> split_output_lines(std::string_view bytes);

// {"command", "exitCode", "interrupted", "stderr", "stdout", "timedOut"} plus `extra`'s members.
// The shell tools' `timeout`: absent gives `default_ms`; an integer of at least 1 is taken;
// anything else is the tool's invalid-input error (code 400).
tool::ToolResult<std::uint64_t> read_shell_timeout(const json::Value& input, std::string_view tool,
                                                   std::uint64_t default_ms);

// The time-out a shell tool's run gets: `timeout_ms` (what the input names, else the tool's
// default), or none when the context runs the command untimed and its input names no `timeout`.
std::optional<std::uint64_t> shell_run_timeout(const json::Value& input, std::uint64_t timeout_ms,
                                               const tool::ToolContext& context);

// The refusal of a timeout above the shell tools' maximum, or nothing.
std::optional<tool::ValidationResult> check_shell_timeout(std::uint64_t timeout_ms, std::uint64_t max_ms);

json::Value shell_result_object(std::string_view command, const ShellRunOutcome& outcome,
                                const json::Value& extra = json::Value::object());

}  // namespace tavik::tools_core
