#pragma once
// Teammates that run in tmux panes: the teams dialog focuses, kills, hides and shows their panes
// through `TeammatePaneBackend`, so it knows nothing of tmux itself. `TmuxPaneBackend` turns each
// operation into tmux command lines.
//
// Where the panes are: inside tmux (TMUX set and not blank) the user's own server, with no
// prefix; outside it the team view's private server, "-L verado-swarm-<pid>", whose session
// "verado-swarm" has the window "swarm-view". Hidden panes are parked as windows of the detached
// session "verado-hidden" on the same server.
//
// Every operation acts only on backend type "tmux" with a pane id; anything else answers false
// and runs nothing. Results: true when the operation took effect, false when tmux refused, an
// error when tmux could not be run at all (or, when showing inside tmux, the current window
// could not be found). Commands run synchronously: a slow tmux stalls the caller for as long.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::tui::runner {

class TeammatePaneBackend {
 public:
  virtual ~TeammatePaneBackend() = default;
  virtual Result<bool> focus_pane(std::string_view pane_id, const std::optional<std::string>& backend_type) = 0;
  virtual Result<bool> kill_pane(std::string_view pane_id, const std::optional<std::string>& backend_type) = 0;
  virtual Result<bool> show_or_hide_pane(std::string_view pane_id, const std::optional<std::string>& backend_type,
                                         bool hide) = 0;
};

using SharedPaneBackend = std::shared_ptr<TeammatePaneBackend>;

// What one tmux command gave.
struct TmuxRun {
  std::string out;
  std::string err;
  bool success = false;
};

// Runs tmux with the arguments after the program name and waits for it; an error when tmux could
// not be started.
using TmuxRunner = std::function<Result<TmuxRun>(const std::vector<std::string>& args)>;

// The program, arguments and added environment one tmux command runs with. Where tmux lives
// inside the Windows Subsystem for Linux it is reached as "wsl -e tmux ..." with WSL_UTF8=1, so
// its text comes through as UTF-8; elsewhere tmux runs itself. Each argument stays one argument.
struct TmuxCommandLine {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool operator==(const TmuxCommandLine&) const = default;
};
TmuxCommandLine tmux_command_line(const std::vector<std::string>& args, bool through_wsl);

// The runner of the interface: the command runs on the engine's loop while the caller waits, with
// its standard input on the null device and both outputs collected whole (text that is not UTF-8
// is repaired). A tmux that fails is reported through `success` and its standard error; one that
// cannot be started is the error "failed to run `tmux`" with the system's cause.
TmuxRunner tmux_runner_on(async::LoopHandle loop);

// "verado-swarm-<pid>".
std::string swarm_server_name(long pid);

// Whether a TMUX value means this process runs inside tmux.
bool inside_tmux(const std::optional<std::string>& tmux_variable);

class TmuxPaneBackend final : public TeammatePaneBackend {
 public:
  // `inside`: whether this process runs inside tmux; `pid`: names the private server otherwise.
  TmuxPaneBackend(TmuxRunner run, bool inside, long pid);

  Result<bool> focus_pane(std::string_view pane_id, const std::optional<std::string>& backend_type) override;
  Result<bool> kill_pane(std::string_view pane_id, const std::optional<std::string>& backend_type) override;
  Result<bool> show_or_hide_pane(std::string_view pane_id, const std::optional<std::string>& backend_type,
                                 bool hide) override;

 private:
  Result<TmuxRun> tmux(std::vector<std::string> args, bool with_prefix = true) const;

  TmuxRunner run_;
  bool inside_;
  long pid_;
};

// The back end the dialog uses in this process: TMUX read now, this process's id.
SharedPaneBackend process_pane_backend(async::LoopHandle loop);

}  // namespace tavik::tui::runner
