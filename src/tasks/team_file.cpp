/*
 * Keeps each team as one "config.json" in its own folder under "teams", and carries the current
 * team's name in an inherited environment variable. The member and pane edits all run through
 * change_team, which locks, reads the file afresh, applies a small callback and writes only if
 * that callback reports a change. Plain reads and write_team_file take no lock, so a new edit of
 * an existing team belongs in change_team too. Folder names come from normalize_team_name, which
 * the lookup, the listing and the search for a free name share.
 */
#include "tasks/team_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "config/config_dir.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "platform/process/inherited_env.hpp"
#include "platform/text/text.hpp"
#include "tasks/task_store.hpp"

namespace tavik::tasks {

namespace sfs = std::filesystem;

namespace {

// set_current_team writes this variable, clear_current_team removes it and current_team_name reads
// it.
constexpr std::string_view kTeamVariable = "TAVIK_TEAM_NAME";
// How long a change waits for another writer of the same team file.
constexpr std::chrono::seconds kLockWait{60};

sfs::path team_file_path(std::string_view team_name) { return team_dir(team_name) / "config.json"; }

// Builds one entry of "members" with its keys in file order. The names must match those read_json
// for TeamMember expects. An empty optional leaves its key out, while `subscriptions` is written
// even when empty.
json::OrderedValue member_json(const TeamMember& m) {
  json::OrderedValue out;
  out["agentId"] = m.agent_id;
  out["name"] = m.name;
  if (m.agent_type) out["agentType"] = *m.agent_type;
  if (m.model) out["model"] = *m.model;
  if (m.model_profile) out["modelProfile"] = *m.model_profile;
  if (m.prompt) out["prompt"] = *m.prompt;
  if (m.color) out["color"] = *m.color;
  if (m.plan_mode_required) out["planModeRequired"] = *m.plan_mode_required;
  out["joinedAt"] = m.joined_at;
  out["tmuxPaneId"] = m.tmux_pane_id;
  out["cwd"] = m.cwd;
  if (m.worktree_path) out["worktreePath"] = *m.worktree_path;
  if (m.backend_type) out["backendType"] = *m.backend_type;
  if (m.is_active) out["isActive"] = *m.is_active;
  if (m.mode) out["mode"] = *m.mode;
  out["subscriptions"] = m.subscriptions;
  return out;
}

// One read-change-write of a team file under its lock. `change` answers whether it changed the
// record; `missing` is the answer for a team without a file.
template <class Change>
Result<bool> change_team(std::string_view team_name, Change&& change, Result<bool> missing) {
  const sfs::path path = team_file_path(team_name);
  // Tested before locking, so a team that does not exist gets its answer without a lock file being
  // asked for.
  if (!fs::file_exists(path)) return missing;
  // The lock is a separate file, "config.json.lock", because write_team_file replaces
  // "config.json" itself, and a lock held on a replaced file would no longer keep out writers that
  // open the new one.
  auto lock = fs::FileLock::lock_for(sfs::path(path.string() + ".lock"), kLockWait);
  if (!lock) return std::move(lock).error().context("failed to lock " + fs::path_display(path));
  // An empty result without an error means the wait of kLockWait ran out.
  if (!*lock) return Error("failed to lock " + fs::path_display(path) + ": another writer holds it");
  // Must be read after the lock is held: a copy read earlier could lack another writer's change,
  // and writing it back would undo that change.
  auto team = read_team_file(team_name);
  if (!team) return std::move(team).error();
  // The file may have gone while this call waited for the lock, so its absence is answered here as
  // well.
  if (!*team) return missing;
  // With nothing changed the file is left untouched, and the caller gets false.
  if (!change(**team)) return false;
  if (Status written = write_team_file(team_name, **team); !written) return std::move(written).error();
  return true;
}

}  // namespace

json::ReadStatus read_json(const json::Node& n, TeamMember& out) {
  return json::Record(n, "struct TeamMember")
      .required("agentId", out.agent_id)
      .required("name", out.name)
      .optional("agentType", out.agent_type)
      .optional("model", out.model)
      .optional("modelProfile", out.model_profile)
      .optional("prompt", out.prompt)
      .optional("color", out.color)
      .optional("planModeRequired", out.plan_mode_required)
      .required("joinedAt", out.joined_at)
      .required("tmuxPaneId", out.tmux_pane_id)
      .required("cwd", out.cwd)
      .optional("worktreePath", out.worktree_path)
      .optional("backendType", out.backend_type)
      .optional("isActive", out.is_active)
      .optional("mode", out.mode)
      .defaulted("subscriptions", out.subscriptions)
      .no_positional()
      .finish();
}

json::ReadStatus read_json(const json::Node& n, TeamFile& out) {
  return json::Record(n, "struct TeamFile")
      .required("name", out.name)
      .optional("description", out.description)
      .required("createdAt", out.created_at)
      .required("leadAgentId", out.lead_agent_id)
      .optional("leadSessionId", out.lead_session_id)
      .defaulted("hiddenPaneIds", out.hidden_pane_ids)
      .required("members", out.members)
      .no_positional()
      .finish();
}

// Names that differ only in case or punctuation meet in one folder: "My Team" and "my.team" both
// give "my-team". Normalizing a result again leaves it as it is, so a normalized name can be
// passed back in.
std::string normalize_team_name(std::string_view name) { return text::ascii_lower(sanitize_path_component(name)); }

sfs::path team_dir(std::string_view team_name) {
  return config::resolve_config_dir() / "teams" / normalize_team_name(team_name);
}

// Only the member part has its '@' replaced, so the first '@' in the id is where the team name
// starts: "a@b" in team "dev" gives "a-b@dev".
std::string format_agent_id(std::string_view member_name, std::string_view team_name) {
  std::string id(member_name);
  std::replace(id.begin(), id.end(), '@', '-');
  return id + "@" + std::string(team_name);
}

std::string team_file_text(const TeamFile& team) {
  json::OrderedValue out;
  out["name"] = team.name;
  if (team.description) out["description"] = *team.description;
  out["createdAt"] = team.created_at;
  out["leadAgentId"] = team.lead_agent_id;
  if (team.lead_session_id) out["leadSessionId"] = *team.lead_session_id;
  if (!team.hidden_pane_ids.empty()) out["hiddenPaneIds"] = team.hidden_pane_ids;
  // Set to an array before the loop, so a team without members is written as [] and not as null or
  // a missing key; the reader requires "members".
  out["members"] = json::OrderedValue::array();
  for (const auto& m : team.members) out["members"].push_back(member_json(m));
  return out.dump(2, ' ', false, json::OrderedValue::error_handler_t::replace);
}

Result<TeamFile> parse_team_file(std::string_view text) { return json::read_text<TeamFile>(text); }

// Gives an error for a file that cannot be read or parsed, and none for a team without a file. The
// difference matters to unique_team_name, which treats only none as free.
Result<std::optional<TeamFile>> read_team_file(std::string_view team_name) {
  const sfs::path path = team_file_path(team_name);
  auto text = fs::read_stored_file(path, fs::kStoredFileLimit, "a team file");
  if (!text) return std::move(text).error();
  if (*text && !text::is_valid_utf8(**text)) {
    return Error("not valid UTF-8").context("failed to read " + fs::path_display(path));
  }
  if (!*text) return std::optional<TeamFile>{};
  auto team = parse_team_file(**text);
  if (!team) return std::move(team).error().context("failed to parse team file " + fs::path_display(path));
  return std::optional<TeamFile>(std::move(team).value());
}

// Makes the folder when needed and replaces the whole record. It takes no lock of its own;
// change_team calls it with the lock held.
Status write_team_file(std::string_view team_name, const TeamFile& team) {
  const sfs::path dir = team_dir(team_name);
  if (Status made = fs::create_private_dirs(dir); !made) {
    return std::move(made).error().context("failed to create team dir " + fs::path_display(dir));
  }
  const sfs::path path = dir / "config.json";
  if (Status written = fs::write_private_file(path, team_file_text(team)); !written) {
    return std::move(written).error().context("failed to write " + fs::path_display(path));
  }
  return ok_status();
}

// Gives the teams ordered by the name stored in each file, not by folder name. A missing "teams"
// folder gives an empty list, while one team file that cannot be read fails the whole call.
Result<std::vector<TeamFile>> list_teams() {
  const sfs::path root = config::resolve_config_dir() / "teams";
  std::error_code ec;
  sfs::directory_iterator it(root, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::vector<TeamFile>{};
  if (ec) return Error(ec.message()).context("failed to read teams dir " + fs::path_display(root));
  std::vector<TeamFile> teams;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error(ec.message()).context("failed to read " + fs::path_display(root));
    // Links are skipped before the directory test, which would follow them, so a link to a team's
    // folder is not listed as a second team.
    if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    auto team = read_team_file(name);
    if (!team) return std::move(team).error();
    if (*team) teams.push_back(std::move(**team));
  }
  // The entry tests above reuse `ec`, but increment sets it again on each pass, so here it tells
  // only whether the listing itself failed. A failed increment also ends the loop.
  if (ec) return Error(ec.message()).context("failed to read " + fs::path_display(root));
  std::stable_sort(teams.begin(), teams.end(), [](const TeamFile& a, const TeamFile& b) { return a.name < b.name; });
  return teams;
}

Result<std::string> unique_team_name(std::string_view requested) {
  const std::string base = normalize_team_name(requested);
  // The base is already lower-case, so upper-case letters need no test. A name such as "!!!"
  // becomes "---" and is refused here.
  if (std::none_of(base.begin(), base.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); })) {
    return Error("team_name must contain at least one alphanumeric character");
  }
  for (int n = 1; n <= 999; ++n) {
    // The first try is the plain name, then the numbers start at 2: with "dev" and "dev-2" taken
    // the result is "dev-3". The last try is "dev-999".
    const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    auto team = read_team_file(candidate);
    // A file that exists but cannot be read stops the search, since its name is in use.
    if (!team) return std::move(team).error();
    // Nothing is created here; the name becomes taken once its team file is written.
    if (!*team) return candidate;
  }
  return Error("failed to generate a unique team name for `" + std::string(requested) + "`");
}

// The team name serves as the task list id as it is given, without normalize_team_name. A fresh
// "My Team" therefore has its tasks in "tasks/My%20Team" but its team file in "teams/my-team", and
// callers must keep to one spelling to reach the same list.
Status ensure_team_task_dir(std::string_view team_name) {
  const sfs::path dir = task_list_dir(team_name);
  if (Status made = make_task_list_dir(dir, team_name); !made) {
    return std::move(made).error().context("failed to create team task dir " + fs::path_display(dir));
  }
  return ok_status();
}

// A member with the same agent_id is replaced as a whole, not merged, and moves to the end of the
// list. Unlike the other edits, a team without a file is an error here and not false.
Result<TeamMember> upsert_member(std::string_view team_name, TeamMember member) {
  auto changed = change_team(
      team_name,
      [&](TeamFile& team) {
        std::erase_if(team.members, [&](const TeamMember& m) { return m.agent_id == member.agent_id; });
        // Copied rather than moved, because `member` is still returned to the caller below.
        team.members.push_back(member);
        return true;
      },
      Error("team `" + std::string(team_name) + "` does not exist"));
  if (!changed) return std::move(changed).error();
  return member;
}

Result<bool> remove_member(std::string_view team_name, std::string_view agent_id) {
  return change_team(
      team_name,
      [&](TeamFile& team) { return std::erase_if(team.members, [&](const TeamMember& m) { return m.agent_id == agent_id; }) > 0; },
      false);
}

Result<bool> remove_member_by_pane(std::string_view team_name, std::string_view pane_id) {
  // An empty id would match each member whose tmux_pane_id is empty and remove them all.
  if (pane_id.empty()) return false;
  return change_team(
      team_name,
      [&](TeamFile& team) {
        if (std::erase_if(team.members, [&](const TeamMember& m) { return m.tmux_pane_id == pane_id; }) == 0) {
          return false;
        }
        // The pane's hidden entry goes in the same write as its member. When no member has the
        // pane, the hidden list stays as it was.
        std::erase(team.hidden_pane_ids, std::string(pane_id));
        return true;
      },
      false);
}

Result<bool> hide_pane(std::string_view team_name, std::string_view pane_id) {
  if (pane_id.empty()) return false;
  return change_team(
      team_name,
      [&](TeamFile& team) {
        // Keeps each pane in the list once; hiding it again answers false and writes nothing.
        // Whether a member has the pane is not checked.
        if (std::find(team.hidden_pane_ids.begin(), team.hidden_pane_ids.end(), pane_id) != team.hidden_pane_ids.end()) {
          return false;
        }
        team.hidden_pane_ids.emplace_back(pane_id);
        return true;
      },
      false);
}

Result<bool> unhide_pane(std::string_view team_name, std::string_view pane_id) {
  if (pane_id.empty()) return false;
  return change_team(
      team_name, [&](TeamFile& team) { return std::erase(team.hidden_pane_ids, std::string(pane_id)) > 0; }, false);
}

Result<bool> set_member_mode(std::string_view team_name, std::string_view member_name, std::string_view mode) {
  return change_team(
      team_name,
      [&](TeamFile& team) {
        bool changed = false;
        for (auto& m : team.members) {
          // A member without a mode differs from any given one, so it is set. Each member with
          // this name is changed, and false can mean either that none has the name or that they
          // already had the mode.
          if (m.name != member_name || m.mode == mode) continue;
          m.mode = std::string(mode);
          changed = true;
        }
        return changed;
      },
      false);
}

// A variable that is unset, not valid UTF-8 or only white space counts as no team.
std::optional<std::string> current_team_name() {
  std::optional<std::string> value = process::child_variable(kTeamVariable);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Gives the folder name of the team, not the name stored in its file. Unlike list_teams it reports
// no failure: a folder that cannot be listed ends the search, and a team file that cannot be read
// is passed over.
std::optional<std::string> team_led_by_session(std::string_view session_id) {
  if (session_id.empty()) return std::nullopt;
  const sfs::path root = config::resolve_config_dir() / "teams";
  std::error_code ec;
  std::optional<std::string> found;
  std::uint64_t found_at = 0;
  for (sfs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, which the loop condition tests; an error on one entry would otherwise
    // end the search.
    std::error_code kind;
    if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    auto team = read_team_file(name);
    if (!team || !*team || (*team)->lead_session_id != session_id) continue;
    // The newest team wins: of two created at 100 and 200, the one at 200 is kept in whichever
    // order they come. On a tie the later one in directory order wins.
    if (!found || (*team)->created_at >= found_at) {
      found = name;
      found_at = (*team)->created_at;
    }
  }
  return found;
}

void set_current_team(std::string team_key) {
  process::set_inherited_variable(std::string(kTeamVariable), std::move(team_key));
}

void clear_current_team() { process::remove_inherited_variable(std::string(kTeamVariable)); }

std::uint64_t epoch_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string working_dir_text() {
  std::error_code ec;
  const sfs::path cwd = sfs::current_path(ec);
  // current_path fails when, for example, the working directory has been deleted.
  if (ec) return ".";
  return text::to_valid_utf8(cwd.string());
}

}  // namespace tavik::tasks
