// The footer under the composer takes the keyboard focus with Down from an empty composer while
// tasks run: the arrows move among the agent footer's session rows and between its segments (the
// session selector and the teammates pill), Enter shows the selected agent's conversation (or the
// main session's again) or opens the teams dialog, and Esc, Up from the first row or typing give
// the focus back. The keys go through the same steps the event loop takes.
#include <gtest/gtest.h>

#include "coordinator/task_registry.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "term/input_event.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/footer_focus.hpp"
#include "tui/runner/key_handling.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;
using coordinator::TaskStatus;
using term::KeyCode;
using term::KeyEvent;

void put_agent(coordinator::TaskRegistry& registry, std::string id, std::string description, std::uint64_t started,
               TaskStatus status = TaskStatus::Running) {
  coordinator::TaskSnapshot t;
  t.id = id;
  t.kind = coordinator::TaskKind::LocalAgent;
  t.status = status;
  t.description = std::move(description);
  t.started_at_ms = started;
  coordinator::AgentTaskDetail detail;
  detail.agent_type = "Explore";
  detail.prompt = "look around";
  t.detail = std::move(detail);
  registry.register_task(id, std::move(t), {});
}

void put_teammate(coordinator::TaskRegistry& registry, std::string id, std::string name, std::uint64_t started) {
  coordinator::TaskSnapshot t;
  t.id = id;
  t.kind = coordinator::TaskKind::InProcessTeammate;
  t.status = TaskStatus::Running;
  t.description = name;
  t.started_at_ms = started;
  coordinator::TeammateTaskDetail detail;
  detail.agent_name = std::move(name);
  detail.team_name = "crew";
  detail.prompt = "wait for work";
  t.detail = std::move(detail);
  registry.register_task(id, std::move(t), {});
}

void put_shell(coordinator::TaskRegistry& registry, std::string id) {
  coordinator::TaskSnapshot t;
  t.id = id;
  t.kind = coordinator::TaskKind::LocalBash;
  t.status = TaskStatus::Running;
  t.description = "sleep 30";
  t.started_at_ms = 100;
  registry.register_task(id, std::move(t), {});
}

// One key as the event loop takes it: the footer's segments are refreshed, the composer maps the
// key, and what it hands the footer is carried out.
runner::KeyAction press(App& app, coordinator::TaskRegistry& registry, KeyEvent key) {
  runner::refresh_footer_focus(app, &registry);
  runner::KeyAction action = runner::handle_composer_key(app, key, false, 1000);
  if (action.kind == runner::KeyAction::Kind::FooterMove) runner::handle_footer_key(app, &registry, action.footer_key, true);
  if (action.kind == runner::KeyAction::Kind::FooterActivate) runner::activate_footer_focus(app, &registry, true);
  return action;
}

TEST(FooterFocus, SegmentsShownFollowTheRunningTasks) {
  coordinator::TaskRegistry registry;
  EXPECT_TRUE(runner::refresh_teammate_hint(&registry).empty());
  EXPECT_TRUE(runner::refresh_teammate_hint(nullptr).empty());
  put_agent(registry, "a-done", "ended agent", 500, TaskStatus::Completed);
  EXPECT_TRUE(runner::refresh_teammate_hint(&registry).empty()) << "a finished task shows nothing";
  put_shell(registry, "shell-1");
  EXPECT_EQ(runner::refresh_teammate_hint(&registry), (std::vector<std::uint8_t>{0}));
  put_teammate(registry, "t-bob", "bob", 700);
  EXPECT_EQ(runner::refresh_teammate_hint(&registry), (std::vector<std::uint8_t>{0, 3}))
      << "a teammate is itself a running task";
}

TEST(FooterFocus, ArrowsMoveAmongTheRowsAndEscUpOrTypingLeave) {
  coordinator::TaskRegistry registry;
  put_agent(registry, "a1", "first agent", 1000);
  put_agent(registry, "a2", "second agent", 2000);  // rows: Main, a1, a2
  App app;
  struct Step {
    const char* what;
    KeyEvent key;
    bool focused;
    std::size_t row;
  };
  const Step steps[] = {
      {"Down takes the focus", KeyEvent::key(KeyCode::Down), true, 0},
      {"Down moves", KeyEvent::key(KeyCode::Down), true, 1},
      {"Right moves, no segment being to its right", KeyEvent::key(KeyCode::Right), true, 2},
      {"Down goes round", KeyEvent::key(KeyCode::Down), true, 0},
      {"Left goes round back", KeyEvent::key(KeyCode::Left), true, 2},
      {"Up moves", KeyEvent::key(KeyCode::Up), true, 1},
      {"Up", KeyEvent::key(KeyCode::Up), true, 0},
      {"Up from the first row leaves", KeyEvent::key(KeyCode::Up), false, 0},
      {"Down again", KeyEvent::key(KeyCode::Down), true, 0},
      {"Esc leaves", KeyEvent::key(KeyCode::Esc), false, 0},
      {"Down again", KeyEvent::key(KeyCode::Down), true, 0},
      {"typing leaves", KeyEvent::character(U'h'), false, 0},
  };
  for (const Step& step : steps) {
    press(app, registry, step.key);
    EXPECT_EQ(app.footer_focus.has_value(), step.focused) << step.what;
    EXPECT_EQ(app.selected_session_row, step.row) << step.what;
  }
  EXPECT_EQ(app.composer.text, "h");

  // Esc on the focused footer while a turn runs gives the keys back and stops nothing.
  app.composer.text.clear();
  app.composer.cursor = 0;
  press(app, registry, KeyEvent::key(KeyCode::Down));
  runner::refresh_footer_focus(app, &registry);
  EXPECT_EQ(runner::handle_composer_key(app, KeyEvent::key(KeyCode::Esc), true, 1000).kind,
            runner::KeyAction::Kind::None);
  EXPECT_FALSE(app.footer_focus);

  // A stored row beyond the rows is clamped before the key acts; rows gone drop the focus first.
  app.footer_focus = 0;
  app.selected_session_row = 7;
  press(app, registry, KeyEvent::key(KeyCode::Up));
  EXPECT_EQ(app.selected_session_row, 1u);
  registry.mark_task_killed("a1");
  registry.mark_task_killed("a2");
  press(app, registry, KeyEvent::key(KeyCode::Left));
  EXPECT_FALSE(app.footer_focus);
  EXPECT_EQ(app.composer.cursor, 0u);

  // Inline, where no conversation can take the transcript's place, Down never focuses the footer.
  put_agent(registry, "a3", "third agent", 3000);
  App inline_app;
  inline_app.inline_mode = true;
  press(inline_app, registry, KeyEvent::key(KeyCode::Down));
  EXPECT_FALSE(inline_app.footer_focus);
}

TEST(FooterFocus, SidewaysKeysReachTheTeammatesPillWhoseEnterOpensTheTeamsDialog) {
  tavik::testing::TempDir config_home("footer-focus-config");
  const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", config_home.path().string());
  coordinator::TaskRegistry registry;
  put_teammate(registry, "t-bob", "bob", 1000);  // rows: Main, bob; segments 0 and 3
  App app;
  struct Step {
    const char* what;
    KeyEvent key;
    std::optional<std::uint8_t> focus;
    std::size_t row;
  };
  const Step steps[] = {
      {"Down focuses the selector", KeyEvent::key(KeyCode::Down), 0, 0},
      {"Down moves to bob", KeyEvent::key(KeyCode::Down), 0, 1},
      {"Right goes on to the teammates pill", KeyEvent::key(KeyCode::Right), 3, 1},
      {"Right on the last segment stays", KeyEvent::key(KeyCode::Right), 3, 1},
      {"Down on the last segment stays", KeyEvent::key(KeyCode::Down), 3, 1},
      {"Left on the teammates pill does nothing", KeyEvent::key(KeyCode::Left), 3, 1},
      {"Up goes back to the selector", KeyEvent::key(KeyCode::Up), 0, 1},
      {"Left on the first segment moves the rows", KeyEvent::key(KeyCode::Left), 0, 0},
      {"Right again", KeyEvent::key(KeyCode::Right), 3, 0},
  };
  for (const Step& step : steps) {
    press(app, registry, step.key);
    EXPECT_EQ(app.footer_focus, step.focus) << step.what;
    EXPECT_EQ(app.selected_session_row, step.row) << step.what;
  }
  EXPECT_EQ(press(app, registry, KeyEvent::key(KeyCode::Enter)).kind, runner::KeyAction::Kind::FooterActivate);
  ASSERT_TRUE(app.teams_dialog);
  EXPECT_EQ(app.teams_dialog->team_name, "crew");
  EXPECT_FALSE(app.footer_focus);
  EXPECT_FALSE(app.attached_agent) << "the pill opens the dialog only";

  // The teammate's end takes its segment away, and a focus on it with it.
  app.teams_dialog.reset();
  app.footer_focus = 3;
  registry.mark_task_killed("t-bob");
  put_shell(registry, "shell-1");
  runner::refresh_footer_focus(app, &registry);
  EXPECT_FALSE(app.footer_focus);
  EXPECT_EQ(app.footer_segments, (std::vector<std::uint8_t>{0}));
}

TEST(FooterFocus, WithoutAgentRowsDownOnTheSelectorOpensTheBackgroundTasks) {
  coordinator::TaskRegistry registry;
  put_shell(registry, "shell-1");
  App app;
  press(app, registry, KeyEvent::key(KeyCode::Down));
  EXPECT_EQ(app.footer_focus, std::optional<std::uint8_t>(0)) << "a running shell task shows the selector";
  press(app, registry, KeyEvent::key(KeyCode::Right));
  press(app, registry, KeyEvent::key(KeyCode::Left));
  EXPECT_EQ(app.footer_focus, std::optional<std::uint8_t>(0));
  EXPECT_FALSE(app.tasks_dialog) << "sideways keys have no rows to move";
  press(app, registry, KeyEvent::key(KeyCode::Down));
  ASSERT_TRUE(app.tasks_dialog);
  ASSERT_EQ(app.tasks_dialog->rows.size(), 1u);
  EXPECT_EQ(app.tasks_dialog->rows.front().id, "shell-1");

  App other;
  press(other, registry, KeyEvent::key(KeyCode::Down));
  press(other, registry, KeyEvent::key(KeyCode::Up));
  EXPECT_FALSE(other.footer_focus) << "no segment comes before the selector";
  EXPECT_FALSE(other.tasks_dialog);
}

TEST(FooterFocus, EnterShowsTheSelectedAgentAndTheFirstRowTheMainSession) {
  coordinator::TaskRegistry registry;
  put_agent(registry, "a-late", "second agent", 2000);
  put_agent(registry, "a-early", "first agent", 1000);
  put_agent(registry, "a-done", "ended agent", 500, TaskStatus::Completed);
  App app;
  app.composer_placeholder = "Ask anything";

  app.footer_focus = 0;
  app.selected_session_row = 2;  // Main, a-early, a-late
  runner::open_selected_session_row(app, &registry, true);
  ASSERT_TRUE(app.attached_agent);
  EXPECT_EQ(app.attached_agent->id, "a-late");
  EXPECT_EQ(app.composer_placeholder, "Message second agent");
  EXPECT_EQ(app.selected_session_row, 2u);
  EXPECT_FALSE(app.footer_focus);

  // Attaching from elsewhere records the agent's place among the rows.
  ASSERT_TRUE(runner::attach_agent_transcript(app, registry, "a-early"));
  EXPECT_EQ(app.selected_session_row, 1u);
  // Opened again while shown, a conversation scrolled up goes back to its end.
  app.transcript_follow = false;
  ASSERT_TRUE(runner::attach_agent_transcript(app, registry, "a-early"));
  EXPECT_TRUE(app.transcript_follow);
  EXPECT_EQ(app.attached_agent->id, "a-early");

  app.footer_focus = 0;
  app.selected_session_row = 0;
  runner::open_selected_session_row(app, &registry, true);
  EXPECT_FALSE(app.attached_agent);
  // The main session's own invitation, whatever the composer showed before the attach.
  EXPECT_EQ(app.composer_placeholder, "Type to start a session, Enter to submit");
  app.composer_placeholder.reset();
  app.selected_session_row = 1;
  runner::detach_agent_transcript(app, &registry);  // nothing attached: the main view is put back all the same
  EXPECT_EQ(app.composer_placeholder, "Type to start a session, Enter to submit");
  EXPECT_EQ(app.selected_session_row, 0u);
  EXPECT_FALSE(app.footer_focus);

  // An agent that has ended is not listed; with no active agent left Enter only drops the focus.
  EXPECT_FALSE(runner::attach_agent_transcript(app, registry, "a-done"));
  EXPECT_EQ(app.selected_session_row, 0u);
  registry.mark_task_killed("a-early");
  registry.mark_task_killed("a-late");
  app.footer_focus = 0;
  app.selected_session_row = 1;
  runner::open_selected_session_row(app, &registry, true);
  EXPECT_FALSE(app.attached_agent);
  EXPECT_FALSE(app.footer_focus);
  EXPECT_EQ(app.selected_session_row, 0u);
}

}  // namespace
