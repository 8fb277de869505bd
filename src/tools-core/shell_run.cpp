#include "tools-core/shell_run.hpp"

#include <chrono>
#include <memory>

#include "platform/async/abort_on_exit.hpp"
#include "platform/process/process.hpp"
#include "tools-core/output_progress.hpp"
#include "platform/text/text.hpp"
#include "platform/text/join.hpp"

namespace tavik::tools_core {

using tool::ToolError;

std::string LineSplitter::take() {
  std::string line = std::move(pending_);
  pending_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return text::to_valid_utf8(line);
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  return take();
}

std::vector<std::string> split_output_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  splitter.feed(bytes, [&](std::string line) { lines.push_back(std::move(line)); });
  if (auto last = splitter.finish()) lines.push_back(std::move(*last));
  return lines;
}

namespace {

std::vector<std::string> captured_lines(const process::Captured& captured) {
  if (!captured.truncated) return split_output_lines(captured.bytes);
  std::vector<std::string> lines = split_output_lines(captured.head());
  lines.push_back("[... " + std::to_string(captured.dropped) + " bytes of output omitted ...]");
  for (auto& line : split_output_lines(captured.tail())) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

async::Task<tool::ToolResult<ShellRunOutcome>> run_shell_command(ShellRunRequest request,
                                                                 const tool::ToolContext& context) {
  process::Command command;
  command.program = request.program;
  command.args = request.args;
  command.cwd = request.working_dir;
  if (request.timeout_ms) command.timeout = std::chrono::milliseconds(*request.timeout_ms);
  command.lift_timeout = request.lift_timeout;
  command.interrupt = context.interrupt;
  command.output_cap = kShellStreamCap;

  // The live view is cut from the chunks as they come, coalesced; the result's lines come from
  // the capture, which keeps head and tail when a stream is huge.
  std::vector<std::shared_ptr<OutputProgress>> live;
  async::AbortOnExit stop_ticker;
  if (context.progress)
    live.push_back(std::make_shared<OutputProgress>(*context.progress, kShellProgressStep, kShellProgressKeep));
  if (request.output_copy)
    live.push_back(std::make_shared<OutputProgress>(*request.output_copy, kShellProgressStep, kShellProgressKeep));
  if (!live.empty()) {
    // The callback holds its own shares: it may still run while an abandoned call's child is
    // being reaped, after the context is gone.
    command.on_output = [live](process::Stream stream, std::string_view chunk) {
      for (const auto& view : live) view->add(stream == process::Stream::out, chunk);
    };
    // Output that arrives and then pauses still goes out within a step.
    auto ticker = async::spawn([](std::vector<std::shared_ptr<OutputProgress>> live) -> async::Task<void> {
      for (;;) {
        co_await async::sleep(live.front()->step());
        for (const auto& view : live) view->flush();
      }
    }(live));
    stop_ticker.handles.push_back(ticker.abort_handle());
  }

  auto run = co_await process::run(std::move(command));
  for (const auto& handle : std::exchange(stop_ticker.handles, {})) handle.abort();
  for (const auto& view : live) view->flush(/*finished=*/true);
  if (!run.ok()) co_return ToolError::execution_failed(request.tool_name, run.error());
  const process::Outcome& outcome = run.value();
  if (outcome.cancelled) co_return ToolError::cancelled(request.tool_name, "Interrupted by user");
  // Output that stopped short or an exit nobody could read (a parent that ignores SIGCHLD lets the
  // kernel reap our children) is a failed run: its -1 is no exit code of the command's. After a
  // time-out the run is reported as timed out whatever the kill and its reaping met.
  if (outcome.wait_error && !outcome.timed_out) {
    co_return ToolError::execution_failed(request.tool_name, *outcome.wait_error);
  }

  ShellRunOutcome out;
  // After a time-out too, everything the command printed is kept, its unfinished last line with it:
  // a command that hangs at a question ("Continue? [y/N] ") prints it without a line feed, and
  // dropping it would hide from the model why the command never ended.
  out.stdout_lines = captured_lines(outcome.out);
  out.stderr_lines = captured_lines(outcome.err);
  out.timed_out = outcome.timed_out;
  out.exit_code = static_cast<std::int32_t>(outcome.status);
  co_return out;
}

json::Value shell_result_object(std::string_view command, const ShellRunOutcome& outcome, const json::Value& extra) {
  json::Value result = json::Value::object();
  result["stdout"] = text::join(outcome.stdout_lines, "\n");
  result["stderr"] = text::join(outcome.stderr_lines, "\n");
  result["interrupted"] = outcome.timed_out;
  result["exitCode"] = outcome.exit_code;
  result["timedOut"] = outcome.timed_out;
  result["command"] = std::string(command);
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) result[key] = value;
  }
  return result;
}

tool::ToolResult<std::uint64_t> read_shell_timeout(const json::Value& input, std::string_view tool,
                                                   std::uint64_t default_ms) {
  auto it = input.find("timeout");
  if (it == input.end()) return default_ms;
  auto refuse = [&](const char* message) { return tool::ToolError::invalid_input(std::string(tool), message, 400); };
  if (!it->is_number()) return refuse("`timeout` must be an integer when provided");
  if (it->is_number_unsigned() && it->get<std::uint64_t>() >= 1) return it->get<std::uint64_t>();
  if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 1) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return refuse("`timeout` must be an integer >= 1");
}

std::optional<std::uint64_t> shell_run_timeout(const json::Value& input, std::uint64_t timeout_ms,
                                               const tool::ToolContext& context) {
  if (context.shell_untimed && !(input.is_object() && input.contains("timeout"))) return std::nullopt;
  return timeout_ms;
}

std::optional<tool::ValidationResult> check_shell_timeout(std::uint64_t timeout_ms, std::uint64_t max_ms) {
  if (timeout_ms <= max_ms) return std::nullopt;
  return tool::ValidationResult::invalid(400,
                                         "`timeout` exceeds max supported timeout of " + std::to_string(max_ms) + "ms");
}

}  // namespace tavik::tools_core
