#include "coordinator/shell_task.hpp"

#include <utility>

#include "platform/async/channel.hpp"

#include "tool/call_road.hpp"
#include "tool/tool_context.hpp"

namespace tavik::coordinator {

namespace {

// Settles a call the user asked for in person: an Ask counts as answered, a Deny still refuses.
// /run is the user's own command, typed at the prompt as a "!" line is: asking the user whether
// to run what they just asked for would be no check at all, and refusing every command a model's
// call would be asked about would leave /run able to run read-only commands alone.
class UserCommandBroker final : public permissions::PermissionBroker {
 public:
  async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const tool::ToolContext& context,
                                             permissions::PermissionCheck check) override {
    co_return co_await tool::default_request_handling(std::move(tool), std::move(input), context, std::move(check));
  }
};

// The input's `command` when it holds a string.
std::optional<std::string> command_of(const json::Value& input) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find("command");
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string command_text(const json::Value& input) { return command_of(input).value_or(std::string{}); }

// The task was stopped: Killed, and nobody needs telling (whoever stopped it knows).
void mark_stopped(TaskSnapshot& task) {
  task.status = TaskStatus::Killed;
  task.notified = true;
  if (!task.ended_at_ms) task.ended_at_ms = now_ms();
}

// Applies the runner's outcome unless the task was stopped meanwhile: Killed is final. The signal
// is raised only by a stop, so a raised one means stopped, even when the stop came while the task
// was still pending and so could not mark it killed itself.
void record(TaskRegistry& registry, const std::string& id, TaskStatus status, std::optional<std::string> error,
            json::Value result, const async::InterruptSignal& interrupt) {
  registry.update(id, [&](TaskSnapshot& task) {
    if (task.status == TaskStatus::Killed) return;
    if (interrupt.is_raised()) {
      mark_stopped(task);
      return;
    }
    task.status = status;
    task.error = std::move(error);
    auto out = result.is_object() ? result.find("stdout") : result.end();
    task.summary = result.is_object() && out != result.end() && out->is_string()
                       ? std::optional<std::string>(out->get<std::string>())
                       : std::nullopt;
    if (auto* bash = std::get_if<LocalBashTaskDetail>(&task.detail)) {
      auto code = result.is_object() ? result.find("exitCode") : result.end();
      if (result.is_object() && code != result.end() && code->is_number_integer()) {
        bash->exit_code = code->get<std::int32_t>();
      }
    }
    task.result = std::move(result);
    task.ended_at_ms = now_ms();
  });
}

// What the command prints goes to the task as it comes, so that its lists show it while it runs.
async::Task<void> follow_output(SharedTaskRegistry registry, std::string id,
                                async::Receiver<tool::ToolProgressEvent> events) {
  while (auto event = co_await events.recv()) {
    if ((event->kind == "stdout" || event->kind == "stderr") && event->text)
      append_shell_output(*registry, id, event->kind, *event->text);
  }
}

async::Task<void> run_shell_task(std::string id, std::string tool_name, json::Value input, SharedTaskRegistry registry,
                                 std::shared_ptr<const tool::ToolRegistry> tools, async::InterruptSignal interrupt,
                                 std::optional<std::filesystem::path> cwd) {
  // Stopped before it started: nothing runs.
  if (interrupt.is_raised()) {
    registry->update(id, [](TaskSnapshot& task) { mark_stopped(task); });
    co_return;
  }
  registry->update(id, [](TaskSnapshot& task) {
    if (task.status != TaskStatus::Killed) task.status = TaskStatus::Running;
  });
  const std::string command = command_text(input);
  auto [output, printed] = async::channel<tool::ToolProgressEvent>();
  // Ends once the call's context and its command are gone: nothing more can be printed.
  (void)async::spawn(follow_output(registry, id, std::move(printed)));
  // The task's signal reaches the command, so a stop really ends it (a stop that left the command
  // running would report "killed" for what goes on changing things); its output is kept as it
  // comes, for the task's details. The user sent the command to the background to run as long as
  // it needs (a build, a server): the time-out a call the model waits for gets would kill it after
  // a minute, so it has none, and it ends when it is done or stopped.
  tool::ToolContext context =
      tool::ToolContext{}.with_interrupt(interrupt).with_progress(std::move(output)).with_shell_untimed(true);
  if (cwd) context = std::move(context).with_cwd(std::move(*cwd));
  auto outcome = co_await tool::run_tool_call(*tools, tool_name, std::move(input), std::move(context),
                                              std::make_shared<UserCommandBroker>());
  if (outcome.ok()) {
    json::Value result = std::move(outcome).value();
    // A command the tool's time-out stopped did not finish: it was killed half way, so it is
    // recorded as failed with its output kept, never as done.
    auto timed_out = result.is_object() ? result.find("timedOut") : result.end();
    if (result.is_object() && timed_out != result.end() && timed_out->is_boolean() && timed_out->get<bool>()) {
      record(*registry, id, TaskStatus::Failed, tool_name + " timed out: the command was stopped before it finished",
             std::move(result), interrupt);
      co_return;
    }
    record(*registry, id, TaskStatus::Completed, std::nullopt, std::move(result), interrupt);
    co_return;
  }
  const tool::ToolError& error = outcome.error();
  const std::string text = shell_task_error_text(error);
  json::Value failure{{"command", command},        {"error", text},
                      {"exitCode", nullptr},       {"interrupted", error.kind() == tool::ToolError::Kind::Cancelled},
                      {"stderr", error.display()}, {"stdout", ""},
                      {"timedOut", false},         {"toolError", error.display()}};
  record(*registry, id, TaskStatus::Failed, text, std::move(failure), interrupt);
}

}  // namespace

void append_shell_output(TaskRegistry& registry, std::string_view id, std::string_view stream, std::string_view text) {
  constexpr std::size_t kKeep = 64 * 1024;
  if (text.empty()) return;
  registry.update(id, [&](TaskSnapshot& task) {
    if (task.status != TaskStatus::Running && task.status != TaskStatus::Pending) return;
    if (!task.metadata || !task.metadata->is_object()) task.metadata = json::Value::object();
    json::Value& slot = (*task.metadata)[std::string(stream)];
    std::string so_far = slot.is_string() ? slot.get<std::string>() : std::string();
    if (!so_far.empty()) so_far.push_back('\n');
    so_far.append(text);
    if (so_far.size() > kKeep) {
      // The newest lines stay, from a line's start where one begins in what is kept.
      std::size_t cut = so_far.size() - kKeep;
      if (const auto nl = so_far.find('\n', cut); nl != std::string::npos && nl + 1 < so_far.size()) {
        cut = nl + 1;
      } else {
        while (cut < so_far.size() && (static_cast<unsigned char>(so_far[cut]) & 0xC0) == 0x80) ++cut;
      }
      so_far.erase(0, cut);
    }
    slot = std::move(so_far);
  });
}

std::string shell_task_error_text(const tool::ToolError& error) {
  const std::string& tool = error.tool_name();
  switch (error.kind()) {
    case tool::ToolError::Kind::NotRegistered:
      return "unknown tool: " + tool;
    case tool::ToolError::Kind::InvalidInput:
      return "invalid input for " + tool + ": " + error.message();
    case tool::ToolError::Kind::PermissionDenied:
      return "permission denied for " + tool + ": " + error.message();
    case tool::ToolError::Kind::Cancelled:
      return tool + " cancelled: " + error.message();
    case tool::ToolError::Kind::ExecutionFailed:
      return tool + " execution failed: " + error.message();
  }
  return error.display();
}

Result<async::JoinHandle<void>> launch_shell_task(std::shared_ptr<const tool::ToolRegistry> tools,
                                                  SharedTaskRegistry registry, ShellTaskLaunch launch) {
  if (!tools || !tools->find_tool_by_name(launch.tool_name)) {
    return Error("task spawn failed: unknown tool " + launch.tool_name);
  }
  async::InterruptSignal interrupt;
  std::string command = command_of(launch.input).value_or(launch.description);
  TaskSnapshot task;
  task.id = launch.task_id;
  task.kind = TaskKind::LocalBash;
  task.status = TaskStatus::Pending;
  task.description = launch.description;
  task.detail = LocalBashTaskDetail{command, std::nullopt, std::nullopt, false, false};
  task.metadata = json::Value::object();
  task.started_at_ms = now_ms();
  task.background = launch.background;
  registry->register_task(launch.task_id, std::move(task), interrupt);
  return async::spawn(run_shell_task(std::move(launch.task_id), std::move(launch.tool_name), std::move(launch.input),
                                     std::move(registry), std::move(tools), std::move(interrupt), std::move(launch.cwd)));
}

}  // namespace tavik::coordinator
