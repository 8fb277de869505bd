#pragma once
// The teams dialog that /teams opens: the teammates of one agent team as a list, one teammate in
// a detail view, and the keys that act on them. This file holds the state and turns each key
// into a change of selection or view plus a list of actions; carrying the actions out (the task
// registry, the team files, the inboxes, tmux) is the runner's (tui/runner/teams_flow.hpp).
//
//   TeamsDialogState d = ...;                          // built by the runner from the team
//   auto key = teams_key_for(event);                   // Down -> Next, "k" -> Kill, ...
//   TeamsKeyResult r = actions_for_key(d, *key);       // Kill{team, name, agent id, row key}
//
// Keys: Up/Down move (no wrap), Enter opens a teammate and, in its view, shows its output (closing
// the dialog: a tmux teammate's pane comes to the front, one running in this session opens on its
// task in the Background tasks dialog), Left/Esc go back to the list (and close it from the list:
// the runner's), "k" kills,
// "s" asks for a shutdown, "h" hides or shows the teammate's tmux pane, "H" all panes, "p" prunes
// the idle teammates. Acting from the detail view goes back to the list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/input_event.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::input {

enum class TeammateStatus : std::uint8_t { Running, Idle, Unknown };

// One teammate of the dialog: what a row shows and what the actions need to find it again.
struct TeamsDialogMember {
  std::string name;      // the teammate's display name
  std::string key;       // the live task's id, else the tmux pane id, else the agent id
  std::string agent_id;  // "<name>@<team>"
  std::optional<std::string> model;
  std::optional<std::string> prompt;
  std::optional<std::string> color;
  std::optional<std::string> mode;
  bool hidden = false;    // its tmux pane is parked out of view
  bool has_pane = false;  // it has a tmux pane the dialog can show, hide, focus or kill
  TeammateStatus status = TeammateStatus::Unknown;
  std::string pane_id;                      // the team file's tmuxPaneId; may be empty
  std::optional<std::string> backend_type;  // "tmux", "in-process", ...
  bool live = false;                        // a teammate task of this process backs it

  friend bool operator==(const TeamsDialogMember&, const TeamsDialogMember&) = default;
};

struct TeamsDialogState {
  std::string team_name;
  std::optional<std::string> detail;  // the teammate shown in the detail view; none: the list
  std::vector<TeamsDialogMember> members;
  std::size_t selected = 0;  // 0 when the list is empty

  const TeamsDialogMember* selected_member() const { return selected < members.size() ? &members[selected] : nullptr; }
};

enum class TeamsKey : std::uint8_t {
  Next,
  Previous,
  Enter,
  Back,
  Kill,
  Shutdown,
  ToggleHidden,
  ToggleAllHidden,
  PruneIdle,
};

struct TeamsAction {
  enum class Kind : std::uint8_t { Kill, Shutdown, SetHidden, SetAllHidden, ViewOutput };
  Kind kind = Kind::Kill;
  bool hide = false;  // SetHidden, SetAllHidden
  std::string team_name;
  std::string name;
  std::string agent_id;
  std::string key;  // the row key

  friend bool operator==(const TeamsAction&, const TeamsAction&) = default;
};

struct TeamsKeyResult {
  std::vector<TeamsAction> actions;
  bool close_dialog = false;  // set with ViewOutput only
};

// The dialog's meaning of a key; none for keys that are not the dialog's.
std::optional<TeamsKey> teams_key_for(const term::KeyEvent& key);

// Changes the selection and the view for `key` and says what is to be done.
TeamsKeyResult actions_for_key(TeamsDialogState& state, TeamsKey key);

// Back to the list of the same team, the first teammate selected.
void show_list(TeamsDialogState& state);

// Fresh members from a reload: the selection is kept within them, and a detail view whose
// teammate is gone goes back to the list.
void replace_members(TeamsDialogState& state, std::vector<TeamsDialogMember> members);

// "[running]", "[idle]", "[unknown]".
std::string_view status_badge(TeammateStatus status);

// The rows the teams view needs at `width` to show all of its list or detail.
std::uint16_t teams_view_rows(const TeamsDialogState& state, std::uint16_t width);

void render_teams_dialog(const TeamsDialogState& state, term::Buffer& buf, term::Rect area,
                         const screen::Palette& palette);

}  // namespace tavik::tui::input
