/*
 * Joins the team files with the live in-process tasks into the rows of the teams dialog, and
 * carries out the dialog's keys on those rows. `collect_from` does the joining for opening and
 * refreshing alike: opening picks one team from the result, refreshing finds the same team again
 * by name. A row's `key` links the two halves, being the task id of a live teammate and otherwise
 * its pane id or agent id. `apply_teams_key` runs a key's actions over unchanged rows and reloads
 * them once at the end if a tmux action asked for it.
 */
#include "tui/runner/teams_flow.hpp"

#include <algorithm>
#include <map>

#include "coordinator/teammate_tasks.hpp"
#include "platform/log/log.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::teams_dialog";

using input::TeammateStatus;
using input::TeamsAction;
using input::TeamsDialogMember;

// A finished task does not count, so its teammate's row falls back to what the team file says.
bool is_live(const coordinator::TaskSnapshot& task) {
  return task.kind == coordinator::TaskKind::InProcessTeammate &&
         (task.status == coordinator::TaskStatus::Pending || task.status == coordinator::TaskStatus::Running);
}

// A live teammate's row fields, from its task.
void fill_from_task(TeamsDialogMember& m, const coordinator::TaskSnapshot& task,
                    const coordinator::TeammateTaskDetail& detail) {
  // The task id replaces the pane or agent id from the file. The registry calls in
  // `apply_teams_key` pass this key as a task id, so it must be set together with `live`.
  m.key = task.id;
  m.model = detail.model;
  m.prompt = detail.prompt;
  m.mode = detail.permission_mode;
  // A task without a colour keeps the one the team file gave.
  if (detail.color) m.color = detail.color;
  m.status = detail.idle ? TeammateStatus::Idle : TeammateStatus::Running;
  m.live = true;
}

TeamsDialogMember from_file(const tasks::TeamMember& member, const tasks::TeamFile& team) {
  TeamsDialogMember m;
  m.name = member.name;
  m.agent_id = member.agent_id;
  m.pane_id = member.tmux_pane_id;
  m.backend_type = member.backend_type;
  // Both the backend type and a pane id are needed. Hiding all panes skips rows without this flag,
  // and `hidden` can be true only where it is set.
  m.has_pane = member.backend_type == std::optional<std::string>("tmux") && !member.tmux_pane_id.empty();
  m.hidden = m.has_pane && std::find(team.hidden_pane_ids.begin(), team.hidden_pane_ids.end(), member.tmux_pane_id) !=
                               team.hidden_pane_ids.end();
  // A member with pane id "%3" gets the key "%3"; one with an empty pane id gets its agent id. A
  // matching live task overwrites either.
  m.key = !member.tmux_pane_id.empty() ? member.tmux_pane_id : member.agent_id;
  m.model = member.model;
  m.prompt = member.prompt;
  m.color = member.color;
  m.mode = member.mode;
  // Only an explicit false means idle; a member whose file entry leaves the flag out counts as
  // running.
  m.status = member.is_active == std::optional<bool>(false) ? TeammateStatus::Idle : TeammateStatus::Running;
  return m;
}

TeamsDialogMember from_task(const coordinator::TaskSnapshot& task, const coordinator::TeammateTaskDetail& detail) {
  TeamsDialogMember m;
  m.name = detail.agent_name;
  m.agent_id = detail.agent_id;
  // There is no pane, so the agent id fills the field. The backend type "in-process" keeps the
  // tmux back end from running anything with it.
  m.pane_id = detail.agent_id;
  m.backend_type = "in-process";
  fill_from_task(m, task, detail);
  return m;
}

// The sort is stable, so members with equal names keep the order they were added in and do not
// swap places between reloads of the same data.
void sort_by_name(std::vector<TeamsDialogMember>& members) {
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
}

// The pointer leads into `s.members` and is good only until the rows are replaced; null when no
// row has the agent id.
const TeamsDialogMember* find_by_agent(const input::TeamsDialogState& s, const std::string& agent_id) {
  for (const auto& m : s.members) {
    if (m.agent_id == agent_id) return &m;
  }
  return nullptr;
}

const TeamsDialogMember* find_by_key(const input::TeamsDialogState& s, const std::string& key) {
  for (const auto& m : s.members) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

// Hides or shows one member's pane and records it in the team file; true when it all went well.
bool set_pane_hidden(input::TeamsDialogState& s, TeammatePaneBackend* panes, const TeamsDialogMember& m, bool hide,
                     std::string_view failure) {
  // Without a back end the answer is false, not an error, so nothing is logged or recorded.
  auto changed = panes ? panes->show_or_hide_pane(m.pane_id, m.backend_type, hide) : Result<bool>(false);
  if (!changed) {
    log::warn(kTarget, failure,
              {{"error", changed.error().message()}, {"pane_id", m.pane_id}, {"hide", hide ? "true" : "false"}});
    return false;
  }
  // The team file is written only after the pane really changed, so a refusal by tmux leaves the
  // recorded state alone. The function still returns true then, since a refusal is not an error.
  if (*changed) {
    auto recorded = hide ? tasks::hide_pane(s.team_name, m.pane_id) : tasks::unhide_pane(s.team_name, m.pane_id);
    if (!recorded) {
      log::warn(kTarget, failure,
                {{"error", recorded.error().message()}, {"pane_id", m.pane_id}, {"hide", hide ? "true" : "false"}});
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// The teams from `files` (empty when they could not be listed) and the live teammates.
std::vector<TeamsDialogTeam> collect_from(const std::vector<coordinator::TaskSnapshot>& snapshots,
                                          const Result<std::vector<tasks::TeamFile>>& files) {
  // The live teammates, by agent id, in task order.
  std::vector<std::pair<const coordinator::TaskSnapshot*, const coordinator::TeammateTaskDetail*>> live;
  // `live` holds pointers into `snapshots`, which must therefore stay unchanged until the rows are
  // built.
  for (const auto& task : snapshots) {
    const auto* detail = std::get_if<coordinator::TeammateTaskDetail>(&task.detail);
    if (detail && is_live(task)) live.emplace_back(&task, detail);
  }
  // Marks the tasks that already have a row, so that the three passes below give each live
  // teammate exactly one.
  std::vector<bool> matched(live.size(), false);

  std::vector<TeamsDialogTeam> teams;
  if (!files) log::debug(kTarget, "teams dialog: team files unreadable", {{"error", files.error().debug_string()}});
  // Unreadable files give an empty list here, which leaves every live teammate to the last pass.
  for (const auto& file : files ? *files : std::vector<tasks::TeamFile>{}) {
    TeamsDialogTeam team{file.name, {}};
    for (const auto& member : file.members) {
      // The lead is not a teammate and gets no row.
      if (member.name == tasks::kTeamLead) continue;
      TeamsDialogMember m = from_file(member, file);
      for (std::size_t i = 0; i < live.size(); ++i) {
        // The first unclaimed task with the member's agent id wins. If two live tasks shared that
        // id, the second would stay unmatched and get a row of its own from a later pass.
        if (!matched[i] && live[i].second->agent_id == member.agent_id) {
          matched[i] = true;
          fill_from_task(m, *live[i].first, *live[i].second);
          break;
        }
      }
      team.members.push_back(std::move(m));
    }
    // Live teammates of this team that its file does not list (yet, or any more).
    for (std::size_t i = 0; i < live.size(); ++i) {
      // The team name decides here, since no member entry claimed the task. This must run after
      // all members of the file have been tried, or a listed teammate could appear twice.
      if (!matched[i] && live[i].second->team_name == file.name) {
        matched[i] = true;
        team.members.push_back(from_task(*live[i].first, *live[i].second));
      }
    }
    sort_by_name(team.members);
    teams.push_back(std::move(team));
  }

  // The map groups the remaining tasks by team and orders the teams by name: tasks of "b", "a" and
  // "b" give team "a" with one row, then "b" with two.
  std::map<std::string, std::vector<TeamsDialogMember>> live_only;
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (!matched[i]) live_only[live[i].second->team_name].push_back(from_task(*live[i].first, *live[i].second));
  }
  for (auto& [name, members] : live_only) {
    sort_by_name(members);
    teams.push_back({name, std::move(members)});
  }
  return teams;
}

std::optional<input::TeamsDialogState> open_from(std::vector<TeamsDialogTeam> teams,
                                                 const std::optional<std::string>& team_name) {
  // Without a name the first team is taken. With no teams at all this is already the end, so the
  // check below covers both an empty list and an unknown name.
  auto chosen = teams.begin();
  if (team_name)
    chosen = std::find_if(teams.begin(), teams.end(), [&](const auto& t) { return t.name == *team_name; });
  if (chosen == teams.end()) return std::nullopt;
  input::TeamsDialogState state;
  state.team_name = chosen->name;
  state.members = std::move(chosen->members);
  return state;
}


}  // namespace

std::vector<TeamsDialogTeam> collect_teams(const std::vector<coordinator::TaskSnapshot>& snapshots) {
  return collect_from(snapshots, tasks::list_teams());
}

std::optional<input::TeamsDialogState> open_teams_dialog(const std::vector<coordinator::TaskSnapshot>& snapshots,
                                                         const std::optional<std::string>& team_name) {
  return open_from(collect_teams(snapshots), team_name);
}

std::string unreadable_teams_text(const Error& error) {
  return "Could not read the agent teams: " + error.one_line() +
         ". Nothing was changed; mend or remove the file it names to see the teams.";
}

ShownTeams show_teams_dialog(App& app, const std::vector<coordinator::TaskSnapshot>& snapshots,
                             const std::optional<std::string>& team_name) {
  const auto files = tasks::list_teams();
  // The listing fails whole on one damaged team file; the user is told which file and what to do,
  // where they look, and the live teammates of this session still open.
  if (!files) app::push_shown_error(app, unreadable_teams_text(files.error()));
  auto dialog = open_from(collect_from(snapshots, files), team_name);
  // The same missing dialog means two things: with readable files the team does not exist, while
  // with unreadable ones it may exist but could not be seen.
  if (!dialog) return files ? ShownTeams::NoSuchTeam : ShownTeams::Unreadable;
  app.teams_dialog = std::move(*dialog);
  return ShownTeams::Opened;
}

bool refresh_teams_dialog(input::TeamsDialogState& state, const std::vector<coordinator::TaskSnapshot>& snapshots) {
  const auto files = tasks::list_teams();
  // A team file damaged while the dialog is open leaves its rows as they were, rather than
  // closing the dialog without a word; its next opening names the file.
  if (!files) return !state.members.empty();
  auto teams = collect_from(snapshots, files);
  auto team = std::find_if(teams.begin(), teams.end(), [&](const auto& t) { return t.name == state.team_name; });
  if (team == teams.end()) return false;
  // Reached only once the team was found, so a team that is gone leaves the caller's rows intact.
  input::replace_members(state, std::move(team->members));
  return !state.members.empty();
}

TeamsOutcome apply_teams_key(input::TeamsDialogState& state, input::TeamsKey key, coordinator::TaskRegistry& registry,
                             TeammatePaneBackend* panes) {
  input::TeamsKeyResult result = input::actions_for_key(state, key);
  // This is the outcome when no action sets another; viewing a teammate or the final reload can
  // replace it.
  TeamsOutcome outcome{result.close_dialog ? TeamsOutcome::Kind::Close : TeamsOutcome::Kind::Stay, {}};
  bool refresh = false;

  // The actions run in order, and a `break` inside a case ends that action alone. The reload waits
  // until after the loop because later actions still look up their rows by the agent ids and keys
  // of the present ones.
  for (const TeamsAction& action : result.actions) {
    switch (action.kind) {
      case TeamsAction::Kind::Kill: {
        const TeamsDialogMember* m = find_by_agent(state, action.agent_id);
        if (!m) break;
        if (m->live) {
          // The registry's update refreshes the dialog on the loop's next pass.
          registry.kill_task(m->key);
          break;
        }
        // A row that is neither live nor in tmux has nothing this process can stop, so it is left
        // as it is.
        if (m->backend_type != std::optional<std::string>("tmux")) break;
        const std::string pane = m->pane_id;
        auto killed = panes ? panes->kill_pane(pane, m->backend_type) : Result<bool>(false);
        if (!killed) {
          log::warn(kTarget, "teams dialog: failed to kill tmux pane",
                    {{"error", killed.error().message()}, {"pane_id", pane}});
        }
        // The member leaves the file even when the kill failed or was refused, so a pane that no
        // longer exists does not keep its row for ever.
        auto removed = tasks::remove_member_by_pane(state.team_name, pane);
        if (!removed) {
          log::warn(kTarget, "teams dialog: failed to remove tmux teammate from team file",
                    {{"error", removed.error().message()}, {"pane_id", pane}});
        }
        refresh = true;
        break;
      }
      case TeamsAction::Kind::Shutdown: {
        const TeamsDialogMember* m = find_by_agent(state, action.agent_id);
        if (m && m->live) {
          (void)coordinator::teammates::request_teammate_shutdown(registry, m->key);
          break;
        }
        // This also covers an agent id with no row any more: the team and name come from the
        // action, not from the row.
        Status sent = tasks::append_to_inbox(
            action.team_name, action.name,
            tasks::new_mailbox_message(std::string(tasks::kTeamLead), std::string(kDialogShutdownRequest),
                                       "shutdown requested"));
        if (!sent) {
          log::warn(kTarget, "teams dialog: failed to write shutdown request",
                    {{"error", sent.error().message()}, {"teammate", action.name}});
        }
        break;
      }
      case TeamsAction::Kind::SetHidden: {
        const TeamsDialogMember* m = find_by_key(state, action.key);
        if (!m) break;
        const TeamsDialogMember member = *m;
        if (set_pane_hidden(state, panes, member, action.hide, "teams dialog: failed to toggle teammate visibility"))
          refresh = true;
        break;
      }
      case TeamsAction::Kind::SetAllHidden: {
        const std::vector<TeamsDialogMember> members = state.members;
        for (const auto& member : members) {
          // Live in-process teammates and members without a pane id are passed over, so one key
          // can serve a mixed team.
          if (!member.has_pane) continue;
          if (set_pane_hidden(state, panes, member, action.hide,
                              "teams dialog: failed to toggle all teammate visibility")) {
            refresh = true;
          }
        }
        break;
      }
      case TeamsAction::Kind::ViewOutput: {
        const TeamsDialogMember* m = find_by_key(state, action.key);
        if (!m) break;
        if (m->live) {
          // The task id tells the runner which task to open, and this outcome takes the place of a
          // plain close.
          outcome = TeamsOutcome{TeamsOutcome::Kind::OpenTask, m->key};
          break;
        }
        if (m->backend_type != std::optional<std::string>("tmux")) break;
        auto focused = panes ? panes->focus_pane(m->pane_id, m->backend_type) : Result<bool>(false);
        if (!focused) {
          log::warn(kTarget, "teams dialog: failed to focus tmux pane",
                    {{"error", focused.error().message()}, {"pane_id", m->pane_id}});
        }
        // The dialog closes whether or not the pane could be selected; a failure is seen only in
        // the log.
        outcome = TeamsOutcome{TeamsOutcome::Kind::Close, {}};
        break;
      }
    }
  }

  // A reload that finds the team gone or without teammates closes the dialog, whatever outcome the
  // actions had set.
  if (refresh && !refresh_teams_dialog(state, registry.list_task_snapshots())) outcome = TeamsOutcome{TeamsOutcome::Kind::Close, {}};
  return outcome;
}

}  // namespace tavik::tui::runner
