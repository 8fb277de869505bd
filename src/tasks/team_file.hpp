#pragma once
// The team store: one directory per team under <config>/teams, named by the team key (the name
// sanitised like a task-list id, then lower-cased), holding the team file "config.json" and the
// members' inboxes. The team file lists the lead ("team-lead") and the teammates.
//
// Several processes (a lead, teammates in panes) read and change a team file, so every change is
// one read-change-write under the file's lock ("config.json.lock" beside it), and the file is
// replaced whole through a temporary name: a reader never meets a half-written file and no
// concurrent change is lost.
//
// The current team of the process is held in-process (TeamCreate sets it, a deletion clears it)
// and handed to children as TAVIK_TEAM_NAME; at start it is whatever the environment says.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace tavik::tasks {

struct TeamMember {
  std::string agent_id;
  std::string name;
  std::optional<std::string> agent_type;
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::optional<std::string> prompt;
  std::optional<std::string> color;
  std::optional<bool> plan_mode_required;
  std::uint64_t joined_at = 0;
  std::string tmux_pane_id;
  std::string cwd;
  std::optional<std::string> worktree_path;
  std::optional<std::string> backend_type;
  std::optional<bool> is_active;
  std::optional<std::string> mode;
  std::vector<std::string> subscriptions;

  friend bool operator==(const TeamMember&, const TeamMember&) = default;
};

struct TeamFile {
  std::string name;
  std::optional<std::string> description;
  std::uint64_t created_at = 0;
  std::string lead_agent_id;
  std::optional<std::string> lead_session_id;
  std::vector<std::string> hidden_pane_ids;
  std::vector<TeamMember> members;

  friend bool operator==(const TeamFile&, const TeamFile&) = default;
};

inline constexpr std::string_view kTeamLead = "team-lead";

// "My Team" -> "my-team"; "MY_TEAM" -> "my_team".
std::string normalize_team_name(std::string_view name);
// <config>/teams/<team key>.
std::filesystem::path team_dir(std::string_view team_name);
// The member name with every "@" made "-", then "@", then the team name unchanged.
std::string format_agent_id(std::string_view member_name, std::string_view team_name);

// The file's text: pretty-printed, two-space indent, fields in record order, no final newline.
std::string team_file_text(const TeamFile& team);
Result<TeamFile> parse_team_file(std::string_view text);

// Absent when the team has no file; errors "failed to read <path>", "failed to parse team file <path>".
Result<std::optional<TeamFile>> read_team_file(std::string_view team_name);
Status write_team_file(std::string_view team_name, const TeamFile& team);
// Every team, sorted by name (byte-wise, stable). One team file that cannot be read or parsed
// fails the whole listing with that read's error, which names the file's path; the file is left
// as it is.
Result<std::vector<TeamFile>> list_teams();

// The requested name's key, or the first free "<key>-2" .. "<key>-999".
Result<std::string> unique_team_name(std::string_view requested);
Status ensure_team_task_dir(std::string_view team_name);

// Changes under the team file's lock. `upsert_member` fails for a team without a file and answers
// the member as written (it replaces the entry of the same agent id whole); the others answer
// false then, and true exactly when they rewrote the file.
Result<TeamMember> upsert_member(std::string_view team_name, TeamMember member);
Result<bool> remove_member(std::string_view team_name, std::string_view agent_id);
Result<bool> remove_member_by_pane(std::string_view team_name, std::string_view pane_id);
Result<bool> hide_pane(std::string_view team_name, std::string_view pane_id);
Result<bool> unhide_pane(std::string_view team_name, std::string_view pane_id);
Result<bool> set_member_mode(std::string_view team_name, std::string_view member_name, std::string_view mode);

// The current team, trimmed; absent when unset or blank.
std::optional<std::string> current_team_name();

// The key of the team whose file names `session_id` as its lead's session (the latest made when
// several do); absent when none does. Team files that cannot be read are passed over.
std::optional<std::string> team_led_by_session(std::string_view session_id);
void set_current_team(std::string team_key);
void clear_current_team();

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t epoch_ms();
// The process's working directory as text, "." when it cannot be had.
std::string working_dir_text();

}  // namespace tavik::tasks
