#pragma once
// What the session's task control offers the tools: stopping a background task, queueing a
// further message for a running agent (taken at its next turn), and listing the shell commands
// the shell tools run as tasks. The context carries it as its
// `task_control` handle; a tool reaches these through
// `std::dynamic_pointer_cast<tool::TaskControlService>(context.task_control)`.

#include <optional>
#include <string>
#include <string_view>

#include "platform/async/interrupt.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "tool/services.hpp"

namespace tavik::tool {

// What stopping a task reports: the task's id, its description and its kind ("local_agent", ...).
struct TaskStopOutcome {
  std::string task_id;
  std::string description;
  std::string kind;
};

// A shell command a call runs while its turn waits, listed as a running shell task still in the
// foreground so that the user can send it on to the background (Ctrl+B, the tasks dialog).
struct ForegroundShell {
  std::string task_id;
  async::InterruptSignal stop;  // raised when the task is stopped from a list
};

// A shell command a call starts in the background: listed at once as a running background shell
// task, whose end the model is told of.
struct BackgroundShell {
  std::string task_id;
  async::InterruptSignal stop;  // raised when the task is stopped from a list
};

// No operation waits.
class TaskControlService : public TaskControl {
 public:
  // Error "no task found with id: X" or "task X is not running (status: completed)".
  virtual Result<TaskStopOutcome> stop_task(std::string_view id) = 0;
  // Queued for the agent's next turn, or the refusal that tells the model what to do instead.
  virtual Status send_message(std::string_view id, std::string message) = 0;
  // Lists `command` as a running shell task in the foreground; `moved` is raised once the user
  // moves it to the background. None where this control keeps no such list.
  virtual std::optional<ForegroundShell> begin_foreground_shell(std::string_view command,
                                                                async::InterruptSignal moved) {
    (void)command;
    (void)moved;
    return std::nullopt;
  }
  // Lists `command` as a running shell task in the background, reported to the model when it
  // ends. None where this control keeps no such list or nothing would take the report to the
  // model (a front end that runs one turn and ends).
  virtual std::optional<BackgroundShell> begin_background_shell(std::string_view command) {
    (void)command;
    return std::nullopt;
  }
  // Whether `begin_background_shell` lists commands here: a call can then be checked before
  // anyone is asked to allow it.
  virtual bool runs_background_shells() const { return false; }
  // Whole lines the listed command printed on `stream` ("stdout" or "stderr"), for its lists to
  // show while it runs.
  virtual void foreground_shell_output(std::string_view task_id, std::string_view stream, std::string_view text) {
    (void)task_id;
    (void)stream;
    (void)text;
  }
  // The command ended (one begun in the foreground or in the background). `waited`: its call
  // still waited for it, so it leaves the lists (the call answers with its result). Otherwise its
  // task keeps the result (`result`, the shell tool's
  // object, or the error text in `failure`) for the task tools and the lists.
  virtual void end_foreground_shell(std::string_view task_id, bool waited, json::Value result,
                                    std::optional<std::string> failure) {
    (void)task_id;
    (void)waited;
    (void)result;
    (void)failure;
  }
};

}  // namespace tavik::tool
