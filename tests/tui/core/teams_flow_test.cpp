// The teams dialog over real team files and inboxes in a temporary configuration directory and a
// real task registry: which teams and teammates it lists, and where each action goes.
#include "tui/runner/teams_flow.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "tui/runner/error_lines.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner {
namespace {

namespace sfs = std::filesystem;
using input::TeammateStatus;
using input::TeamsKey;

// tmux as the dialog sees it: every call noted, every pane operation taking effect.
class NotedPanes final : public TeammatePaneBackend {
 public:
  Result<bool> focus_pane(std::string_view pane, const std::optional<std::string>&) override {
    calls.push_back("focus " + std::string(pane));
    return true;
  }
  Result<bool> kill_pane(std::string_view pane, const std::optional<std::string>&) override {
    calls.push_back("kill " + std::string(pane));
    return true;
  }
  Result<bool> show_or_hide_pane(std::string_view pane, const std::optional<std::string>&, bool hide) override {
    calls.push_back((hide ? "hide " : "show ") + std::string(pane));
    return true;
  }
  std::vector<std::string> calls;
};

tasks::TeamMember file_member(std::string name, std::string team, std::string backend, std::string pane,
                              std::optional<bool> active) {
  tasks::TeamMember m;
  m.agent_id = tasks::format_agent_id(name, team);
  m.name = std::move(name);
  m.backend_type = std::move(backend);
  m.tmux_pane_id = std::move(pane);
  m.is_active = active;
  m.model = "file-model";
  return m;
}

class TeamsFlow : public ::testing::Test {
 protected:
  void SetUp() override { tavik::env::set_override("TAVIK_CONFIG_DIR", config_.path().c_str()); }
  void TearDown() override { tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt); }

  void write_team(std::string name, std::vector<tasks::TeamMember> members, std::vector<std::string> hidden = {}) {
    tasks::TeamFile team;
    team.name = name;
    team.lead_agent_id = tasks::format_agent_id("team-lead", name);
    team.members.push_back(file_member("team-lead", name, "in-process", "", true));
    for (auto& m : members) team.members.push_back(std::move(m));
    team.hidden_pane_ids = std::move(hidden);
    ASSERT_TRUE(tasks::write_team_file(name, team).ok());
  }

  // A live in-process teammate of this process.
  std::string live(std::string name, std::string team, bool idle, std::optional<std::string> color = std::nullopt) {
    coordinator::TeammateTaskDetail detail;
    detail.color = std::move(color);
    detail.agent_name = name;
    detail.agent_id = tasks::format_agent_id(name, team);
    detail.team_name = team;
    detail.prompt = "Work on " + name;
    detail.model = "live-model";
    detail.idle = idle;
    coordinator::TaskSnapshot task;
    task.id = "t-" + name;
    task.kind = coordinator::TaskKind::InProcessTeammate;
    task.status = coordinator::TaskStatus::Running;
    task.detail = detail;
    registry_.register_task(task.id, task, async::InterruptSignal());
    return task.id;
  }

  static std::string rows(const input::TeamsDialogState& s) {
    std::string out;
    for (const auto& m : s.members) {
      out += m.name + std::string(input::status_badge(m.status)) + (m.live ? "L" : "") + (m.has_pane ? "P" : "") +
             (m.hidden ? "H" : "") + ":" + m.key + " ";
    }
    return out;
  }

  tavik::testing::TempDir config_;
  coordinator::TaskRegistry registry_;
  NotedPanes panes_;
};

TEST_F(TeamsFlow, TeamsListFileTeamsFirstAndTeammatesComeFromTheirLiveTaskWhenThereIsOne) {
  EXPECT_TRUE(collect_teams(registry_.list_task_snapshots()).empty());
  EXPECT_FALSE(open_teams_dialog(registry_.list_task_snapshots(), std::nullopt));

  write_team("zeta",
             {file_member("bob", "zeta", "in-process", "t-bob", true), file_member("amy", "zeta", "tmux", "%7", false),
              file_member("cy", "zeta", "tmux", "%8", {})},
             {"%8"});
  write_team("alpha", {});
  live("bob", "zeta", false);
  live("eve", "zeta", true, "purple");  // running here, not (yet) in the file
  live("kim", "loners", false);  // a team known only from its live teammate

  const auto teams = collect_teams(registry_.list_task_snapshots());
  ASSERT_EQ(teams.size(), 3u);
  EXPECT_EQ(teams[0].name, "alpha");
  EXPECT_TRUE(teams[0].members.empty());  // the lead is never a row
  EXPECT_EQ(teams[1].name, "zeta");
  EXPECT_EQ(teams[2].name, "loners");

  // The name is taken as typed: another spelling of it opens nothing.
  EXPECT_FALSE(open_teams_dialog(registry_.list_task_snapshots(), "Zeta"));
  auto zeta = open_teams_dialog(registry_.list_task_snapshots(), "zeta");
  ASSERT_TRUE(zeta);
  EXPECT_EQ(rows(*zeta), "amy[idle]P:%7 bob[running]L:t-bob cy[running]PH:%8 eve[idle]L:t-eve ");
  EXPECT_EQ(zeta->members[1].model, "live-model");
  EXPECT_EQ(zeta->members[3].backend_type, "in-process");
  EXPECT_EQ(zeta->members[3].color, "purple");  // its colour is the live task's
  EXPECT_EQ(open_teams_dialog(registry_.list_task_snapshots(), std::nullopt)->team_name, "alpha");
  EXPECT_FALSE(open_teams_dialog(registry_.list_task_snapshots(), "nobody"));

  // A team whose only member is its lead closes at the first reload.
  auto alpha = open_teams_dialog(registry_.list_task_snapshots(), "alpha");
  EXPECT_FALSE(refresh_teams_dialog(*alpha, registry_.list_task_snapshots()));
}

// One damaged team file fails the listing whole: opening the dialog says so, with the file's path
// and what to do, where the user looks, and the session's live teammates still open; with none,
// nothing opens and the answer is not "no such team". A file damaged while the dialog is open
// leaves its rows as they were. The file itself is left untouched.
TEST_F(TeamsFlow, ADamagedTeamFileIsNamedAndOnlyTheLiveTeammatesOpen) {
  write_team("zeta", {file_member("amy", "zeta", "tmux", "%7", true)});
  App app;
  ASSERT_EQ(show_teams_dialog(app, registry_.list_task_snapshots(), "zeta"), ShownTeams::Opened);
  input::TeamsDialogState open = *app.teams_dialog;

  const std::string broken = (config_.path() / "teams" / "broken" / "config.json").string();
  config_.write("teams/broken/config.json", "{not json");
  EXPECT_TRUE(refresh_teams_dialog(open, registry_.list_task_snapshots()));
  EXPECT_EQ(rows(open), "amy[running]P:%7 ");

  App unreadable;
  EXPECT_EQ(show_teams_dialog(unreadable, registry_.list_task_snapshots(), std::nullopt), ShownTeams::Unreadable);
  EXPECT_FALSE(unreadable.teams_dialog);
  const std::vector<std::string> shown = error_lines(unreadable.transcript);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("Could not read the agent teams: failed to parse team file " + broken + ": "))
      << shown[0];
  EXPECT_TRUE(shown[0].ends_with(". Nothing was changed; mend or remove the file it names to see the teams."))
      << shown[0];

  live("kim", "loners", false);
  App with_live;
  EXPECT_EQ(show_teams_dialog(with_live, registry_.list_task_snapshots(), std::nullopt), ShownTeams::Opened);
  ASSERT_TRUE(with_live.teams_dialog);
  EXPECT_EQ(with_live.teams_dialog->team_name, "loners");
  EXPECT_EQ(error_lines(with_live.transcript).size(), 1u);
  EXPECT_EQ(tavik::testing::TempDir::read(broken), "{not json");

  // Mended, the file teams open again, and a missing one is "no such team".
  sfs::remove_all(config_.path() / "teams" / "broken");
  App mended;
  EXPECT_EQ(show_teams_dialog(mended, registry_.list_task_snapshots(), "zeta"), ShownTeams::Opened);
  EXPECT_EQ(show_teams_dialog(mended, registry_.list_task_snapshots(), "nobody"), ShownTeams::NoSuchTeam);
  EXPECT_TRUE(error_lines(mended.transcript).empty());
}

TEST_F(TeamsFlow, PruneStopsTheLiveIdleTeammateAndRemovesTheTmuxOneFromItsTeam) {
  write_team("crew",
             {file_member("amy", "crew", "tmux", "%7", false), file_member("bob", "crew", "in-process", "t-bob", true),
              file_member("eve", "crew", "in-process", "t-eve", true)});
  live("bob", "crew", false);
  const std::string eve = live("eve", "crew", true);
  auto dialog = open_teams_dialog(registry_.list_task_snapshots(), "crew");
  ASSERT_TRUE(dialog);

  EXPECT_EQ(apply_teams_key(*dialog, TeamsKey::PruneIdle, registry_, &panes_), TeamsOutcome{});
  EXPECT_EQ(panes_.calls, std::vector<std::string>{"kill %7"});
  EXPECT_EQ(registry_.get_task_snapshot(eve)->status, coordinator::TaskStatus::Killed);
  EXPECT_EQ(registry_.get_task_snapshot("t-bob")->status, coordinator::TaskStatus::Running);
  auto file = tasks::read_team_file("crew");
  ASSERT_TRUE(file && *file);
  std::vector<std::string> names;
  for (const auto& m : (*file)->members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"team-lead", "bob", "eve"}));
  // The dialog was reloaded: amy is gone, eve is no longer live.
  EXPECT_EQ(rows(*dialog), "bob[running]L:t-bob eve[running]:t-eve ");
}

TEST_F(TeamsFlow, ShutdownAsksALiveTeammateThroughTheRegistryAndAnyOtherThroughItsInbox) {
  write_team("crew",
             {file_member("amy", "crew", "tmux", "%7", true), file_member("bob", "crew", "in-process", "t-bob", true)});
  live("bob", "crew", false);
  auto dialog = open_teams_dialog(registry_.list_task_snapshots(), "crew");
  ASSERT_TRUE(dialog);
  const sfs::path inboxes = config_.path() / "teams" / "crew" / "inboxes";

  dialog->selected = 1;  // bob, live
  apply_teams_key(*dialog, TeamsKey::Shutdown, registry_, &panes_);
  const auto bob = registry_.get_task_snapshot("t-bob");
  EXPECT_TRUE(std::get<coordinator::TeammateTaskDetail>(bob->detail).shutdown_requested);
  EXPECT_FALSE(sfs::exists(inboxes / "bob.json"));

  dialog->selected = 0;  // amy, only in the team file
  apply_teams_key(*dialog, TeamsKey::Shutdown, registry_, &panes_);
  auto inbox = tasks::read_inbox("crew", "amy");
  ASSERT_TRUE(inbox.ok()) << inbox.error().message();
  ASSERT_EQ(inbox->size(), 1u);
  const auto& message = inbox->front();
  EXPECT_EQ(message.from, "team-lead");
  EXPECT_EQ(message.text, R"({"reason":"Requested from teams dialog","type":"shutdown_request"})");
  EXPECT_EQ(message.text.size(), 66u);
  EXPECT_EQ(message.summary, "shutdown requested");
  EXPECT_FALSE(message.read);
  EXPECT_FALSE(message.color.has_value());
  EXPECT_TRUE(panes_.calls.empty());
}

TEST_F(TeamsFlow, HidingAndShowingPanesIsRememberedInTheTeamFileAndViewingFocusesOrOpensTheTask) {
  write_team("crew", {file_member("amy", "crew", "tmux", "%7", true), file_member("cy", "crew", "tmux", "%8", true),
                      file_member("bob", "crew", "in-process", "t-bob", true)});
  live("bob", "crew", false);
  auto dialog = open_teams_dialog(registry_.list_task_snapshots(), "crew");
  ASSERT_TRUE(dialog);

  apply_teams_key(*dialog, TeamsKey::ToggleHidden, registry_, &panes_);  // amy
  EXPECT_EQ((*tasks::read_team_file("crew"))->hidden_pane_ids, std::vector<std::string>{"%7"});
  EXPECT_EQ(rows(*dialog), "amy[running]PH:%7 bob[running]L:t-bob cy[running]P:%8 ");

  apply_teams_key(*dialog, TeamsKey::ToggleAllHidden, registry_, &panes_);  // cy still shows: hide all
  EXPECT_EQ((*tasks::read_team_file("crew"))->hidden_pane_ids, (std::vector<std::string>{"%7", "%8"}));
  apply_teams_key(*dialog, TeamsKey::ToggleAllHidden, registry_, &panes_);  // all hidden: show all
  EXPECT_TRUE((*tasks::read_team_file("crew"))->hidden_pane_ids.empty());
  EXPECT_EQ(panes_.calls, (std::vector<std::string>{"hide %7", "hide %7", "hide %8", "show %7", "show %8"}));

  using Kind = TeamsOutcome::Kind;
  dialog->selected = 2;
  EXPECT_EQ(apply_teams_key(*dialog, TeamsKey::Enter, registry_, &panes_), TeamsOutcome{});
  EXPECT_EQ(apply_teams_key(*dialog, TeamsKey::Enter, registry_, &panes_), (TeamsOutcome{Kind::Close, {}}));
  EXPECT_EQ(panes_.calls.back(), "focus %8");

  // A teammate of this session has no pane: its task opens in the Background tasks dialog.
  const std::size_t calls = panes_.calls.size();
  input::show_list(*dialog);
  dialog->selected = 1;
  EXPECT_EQ(apply_teams_key(*dialog, TeamsKey::Enter, registry_, &panes_), TeamsOutcome{});
  EXPECT_EQ(apply_teams_key(*dialog, TeamsKey::Enter, registry_, &panes_), (TeamsOutcome{Kind::OpenTask, "t-bob"}));
  EXPECT_EQ(panes_.calls.size(), calls);
}

}  // namespace
}  // namespace tavik::tui::runner
