#pragma once
// A prompt typed in bash mode ("!git status") is the user's own shell command: it runs in the
// project at once, without a permission question (the user typed it; it is no call of the
// model's), its output is shown as it streams, Esc stops it, and the command with its output is
// stored in the session's transcript, where the model reads it with the next prompt. Nothing is
// sent to the model for the command itself.
//
//   auto run = start_shell_command(app, session, runtime, "git status --short");
//   while (!poll_shell_command(app, session, *run)) ...   // each pass of the event loop
//   stop_shell_command(*run);                              // Esc
//
// The command and its output are two user rows, "<bash-input>git status --short</bash-input>"
// and "<bash-stdout>…</bash-stdout><bash-stderr>…</bash-stderr>", drawn the same live and when
// the session is read back. The output row follows the stream while the command runs and is
// stored, with the command's row, once it has ended (a failure to store it is shown).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local-session/local_session.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/inline_turn.hpp"

namespace tavik::tui::runner {

struct ShellCommandProgress;

struct ShellCommandRun {
  std::string command;
  std::string input_id;   // the rows' ids in the transcript
  std::string output_id;
  async::InterruptSignal stop;
  std::shared_ptr<ShellCommandProgress> progress;
  // Inline: the command's row may go to the scrollback, its output stays below until it ends.
  TurnCommitMarks marks;
};

// The bash-mode text without its "!" and the blanks around it; none when nothing is left to run.
std::optional<std::string> shell_command_of(std::string_view text);

// A command typed while a turn or another command runs waits among the queued prompts as "!"
// followed by the command, as the composer shows a shell line: taken back with Up it returns in
// bash mode, and when its turn comes it runs in the shell. It is never offered to a running turn,
// which would read it as the user's words and never run it.
std::string queued_shell_text(std::string_view command);
bool is_queued_shell_command(std::string_view text);

// The two rows' texts as they are stored and shown. A stream longer than the cap keeps its first
// and last parts with a line between them saying how much was left out.
std::string shell_input_text(std::string_view command);
std::string shell_output_text(std::string_view stdout_text, std::string_view stderr_text);

// Shows the command's row and an empty output row and starts the command in the session's
// working folder; none (with the reason shown) when the runtime has stopped.
std::optional<ShellCommandRun> start_shell_command(App& app, const local_session::LocalEngineSession& session,
                                                   const async::LoopHandle& runtime, std::string command);

// Takes the output that came since the last pass into the output row; once the command has
// ended, stores both rows in the session and returns true.
bool poll_shell_command(App& app, const local_session::LocalEngineSession& session, ShellCommandRun& run);

// Esc: the command and everything it started are killed; what it wrote so far is kept.
void stop_shell_command(ShellCommandRun& run);

}  // namespace tavik::tui::runner
