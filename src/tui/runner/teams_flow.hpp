#pragma once
// What the teams dialog is built from and what its keys do. A team's teammates are read from two
// places each time: the team files under <config>/teams (every process's teammates, tmux-backed
// ones included) and this process's task registry (the live in-process teammates, whose status
// the registry knows best). The dialog's actions go where the teammate lives:
//   kill       a live teammate's task is stopped; a tmux teammate's pane is killed and it leaves
//              its team file
//   shutdown   a live teammate is asked through the registry (it finishes its turn, then ends);
//              any other gets a shutdown request in its inbox, from "team-lead"
//   hide/show  a tmux teammate's pane is parked out of view or brought back, and the team file
//              remembers which panes are hidden
//   view       a tmux teammate's pane is selected; a live teammate's task opens in the Background
//              tasks dialog
// Failures of the actions are logged (target tavik::tui::teams_dialog), never shown, and never
// stop the actions after them; team files that cannot be read are shown when the dialog opens.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "platform/base/error.hpp"
#include "tui/app/app.hpp"
#include "tui/input/teams_dialog.hpp"
#include "tui/runner/teammate_panes.hpp"

namespace tavik::tui::runner {

struct TeamsDialogTeam {
  std::string name;
  std::vector<input::TeamsDialogMember> members;  // by name, byte-wise
};

// Teams with a team file first, then teams known only from live teammates; each group by name.
// Team files that cannot be listed (one of them damaged) leave only the live teammates' teams.
std::vector<TeamsDialogTeam> collect_teams(const std::vector<coordinator::TaskSnapshot>& snapshots);

// The dialog over the team named `team_name` (its exact name, else its key), or over the first
// team when none is named; none when there is no such team.
std::optional<input::TeamsDialogState> open_teams_dialog(const std::vector<coordinator::TaskSnapshot>& snapshots,
                                                         const std::optional<std::string>& team_name);

// "Could not read the agent teams: <error and its reasons>. Nothing was changed; mend or remove
// the file it names to see the teams."
std::string unreadable_teams_text(const Error& error);

// The same dialog put in App. When the team files cannot be listed, that is shown as an error
// where the user looks (`unreadable_teams_text`) and the dialog opens over the live teammates
// alone, if the team is among them. NoSuchTeam (App unchanged): the files read, and there is no
// such team; Unreadable: the error was shown and nothing opened.
enum class ShownTeams : std::uint8_t { Opened, NoSuchTeam, Unreadable };
ShownTeams show_teams_dialog(App& app, const std::vector<coordinator::TaskSnapshot>& snapshots,
                             const std::optional<std::string>& team_name);

// Reloads the dialog's team; false (and nothing changed) when the team is gone, false also when
// it has no teammate left. Team files that cannot be listed leave the rows as they were.
bool refresh_teams_dialog(input::TeamsDialogState& state, const std::vector<coordinator::TaskSnapshot>& snapshots);

// What the dialog asks of the runner after a key: stay open, close, or close and open the
// Background tasks dialog on the live teammate task `task_id`.
struct TeamsOutcome {
  enum class Kind : std::uint8_t { Stay, Close, OpenTask };
  Kind kind = Kind::Stay;
  std::string task_id;  // OpenTask only

  friend bool operator==(const TeamsOutcome&, const TeamsOutcome&) = default;
};

// One key of the dialog, carried out. `panes` may be null: tmux teammates are then left alone.
TeamsOutcome apply_teams_key(input::TeamsDialogState& state, input::TeamsKey key, coordinator::TaskRegistry& registry,
                             TeammatePaneBackend* panes);

// The inbox message the dialog sends to a teammate it cannot reach through the registry.
inline constexpr std::string_view kDialogShutdownRequest =
    R"({"reason":"Requested from teams dialog","type":"shutdown_request"})";

}  // namespace tavik::tui::runner
