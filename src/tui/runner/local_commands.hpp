#pragma once
// The interface's local slash commands: each takes a recognised line, does its job on the
// interface state and the engine session, and shows its reply as a local line of the transcript
// that never reaches the model. `/review` is the one that turns into a prompt: its outcome
// carries the text the submission sends on as the user's turn.
//
//   CommandContext ctx{app, session, runtime, turn_running};
//   CommandOutcome out = run_local_command(ctx, "fast", "/fast on");   // "Fast mode enabled. ..."

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "platform/async/runtime.hpp"
#include "tui/app/app.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

struct CommandContext {
  App& app;
  local_session::LocalEngineSession& session;
  const async::LoopHandle& runtime;
  bool turn_running = false;
};

struct CommandOutcome {
  // A prompt to send on as if the user had typed it (`/review`); none: the command is done.
  std::optional<std::string> prompt;
  // What the model is sent in place of `prompt`, which the transcript shows (a goal's prompt).
  std::optional<std::string> model_text;
  // Calls the person asked to run again after all (/permissions retry): a turn of their own.
  std::vector<session::PermissionDenial> replays;
};

// `name` is the command as the submission recognised it (without the slash), `line` the submitted
// text.
CommandOutcome run_local_command(CommandContext& ctx, std::string_view name, std::string_view line);

// Shows the doctor's reports that finished off the interface's thread, in the order they were
// asked for once ready; called on every pass of the loop.
void poll_pending_reports(App& app);

// Reports the /run tasks that ended since the last pass (their output, or why they failed).
void poll_run_tasks(App& app, const coordinator::TaskRegistry* registry);

// Shows a command's reply as a local line of the transcript (an error in the error style).
void show_reply(App& app, std::string text, bool error = false);

// Shows a command's report as a notice under the command's kind ("status", "doctor", ...).
void show_notice(App& app, std::string_view kind, std::string text);

// Shows a command's reply as a system line under its own label ("permissions", "logout", ...).
void show_labelled(App& app, std::string_view label, std::string text);

}  // namespace tavik::tui::runner
