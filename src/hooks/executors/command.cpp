#include "hooks/executors/command.hpp"

#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace tavik::hooks {

namespace {
// Hook output is read whole; this only guards memory against a runaway command (its first and last
// MiB stay, as for the shell tools).
constexpr std::size_t kOutputCap = 2u << 20;

// The captured text; a cut says how much was left out between head and tail.
std::string captured_text(const process::Captured& captured) {
  if (!captured.truncated) return text::to_valid_utf8(captured.bytes);
  return text::to_valid_utf8(captured.head()) + "\n[... " + std::to_string(captured.dropped) +
         " bytes of output omitted ...]\n" + text::to_valid_utf8(captured.tail());
}
}  // namespace

std::optional<HookError> command_run_failure(const process::Outcome& outcome, std::chrono::nanoseconds limit) {
  if (outcome.stdin_error) return HookError::transport("stdin write: " + *outcome.stdin_error);
  if (outcome.timed_out) return HookError::timed_out(limit);
  if (outcome.wait_error) return HookError::transport("wait: " + *outcome.wait_error);
  return std::nullopt;
}

async::Task<HookExecution> CommandHookExecutor::execute(const HookHandlerConfig& handler, const HookInput& input,
                                                        const HookRunOptions& options) const {
  if (handler.kind != HookHandlerKind::Command) co_return HookError::unsupported(handler.kind);

  process::Command command;
  switch (handler.shell.value_or(HookShell::Bash)) {
    case HookShell::Bash:
      command.program = "bash";
      command.args = {"-c", handler.command};
      break;
    case HookShell::PowerShell:
      command.program = "powershell";
      command.args = {"-NoProfile", "-Command", handler.command};
      break;
    case HookShell::Node:
      command.program = "node";
      command.args = {"-e", handler.command};
      break;
  }
  command.cwd = std::filesystem::path(input.cwd);
  auto bytes = input.to_json();
  if (!bytes) co_return HookError::transport("serialize input: " + bytes.error().message());
  command.stdin_data = std::move(*bytes);
  const auto limit = effective_timeout(handler, options, kCommandHookDefaultTimeout);
  // A command past its limit is stopped with its process group, and so is one whose run is
  // dropped. Left running, a hook that hangs would outlive every event it is asked about: one
  // more stray process per tool call, each holding its pipes and working directory, that nobody
  // sees or ends. The limit runs from the start, so a command that never reads its input cannot
  // hold the run up on a full pipe either.
  command.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  command.output_cap = kOutputCap;

  const std::string started = command.program;
  auto outcome = co_await process::run(std::move(command));
  if (!outcome) {
    co_return HookError::transport("spawn `" + started + "`: " + outcome.error().reason());
  }
  if (auto failed = command_run_failure(*outcome, limit)) co_return std::move(*failed);

  std::string out = captured_text(outcome->out);
  ParsedHookOutput parsed = parse_command_stdout(out);
  HookRunOutput run;
  run.output = std::move(parsed.output);
  run.stdout_text = std::move(parsed.plain_text);
  run.output_error = std::move(parsed.error);
  run.stderr_text = captured_text(outcome->err);
  run.command = handler.label();
  run.exit_code = outcome->status;
  co_return run;
}

}  // namespace tavik::hooks
