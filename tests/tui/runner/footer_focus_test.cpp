// The agent footer under the status line takes the keyboard focus with Down from an empty
// composer: the arrows move among its session rows, Enter shows the selected agent's conversation
// (or the main session's again) and Esc, Up from the first row or typing give the focus back.
#include <gtest/gtest.h>

#include "coordinator/task_registry.hpp"
#include "term/input_event.hpp"
#include "tui/runner/agent_attach.hpp"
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

runner::KeyAction press(App& app, KeyEvent key) { return runner::handle_composer_key(app, key, false, 1000); }

TEST(FooterFocus, ArrowsMoveAmongTheRowsAndEscUpOrTypingLeave) {
  App app;
  app.session_row_count = 3;  // Main and two agents
  struct Step {
    const char* what;
    KeyEvent key;
    bool focused;
    std::size_t row;
  };
  const Step steps[] = {
      {"Down takes the focus", KeyEvent::key(KeyCode::Down), true, 0},
      {"Down moves", KeyEvent::key(KeyCode::Down), true, 1},
      {"Right moves", KeyEvent::key(KeyCode::Right), true, 2},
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
    press(app, step.key);
    EXPECT_EQ(app.footer_focus.has_value(), step.focused) << step.what;
    EXPECT_EQ(app.selected_session_row, step.row) << step.what;
  }
  EXPECT_EQ(app.composer.text, "h");

  // Enter with the focus asks for the selected row; without it the composer's Enter sends.
  app.composer.text.clear();
  app.composer.cursor = 0;
  press(app, KeyEvent::key(KeyCode::Down));
  EXPECT_EQ(press(app, KeyEvent::key(KeyCode::Enter)).kind, runner::KeyAction::Kind::OpenSessionRow);

  // Rows gone: the focus is dropped before the key acts. A stored row beyond the list is clamped.
  app.session_row_count = 0;
  press(app, KeyEvent::key(KeyCode::Left));
  EXPECT_FALSE(app.footer_focus);
  app.session_row_count = 2;
  app.selected_session_row = 7;
  app.footer_focus = 0;
  press(app, KeyEvent::key(KeyCode::Up));
  EXPECT_EQ(app.selected_session_row, 0u);

  // Inline, where no conversation can take the transcript's place, Down never focuses the footer.
  App inline_app;
  inline_app.inline_mode = true;
  inline_app.session_row_count = 3;
  press(inline_app, KeyEvent::key(KeyCode::Down));
  EXPECT_FALSE(inline_app.footer_focus);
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

  app.footer_focus = 0;
  app.selected_session_row = 0;
  runner::open_selected_session_row(app, &registry, true);
  EXPECT_FALSE(app.attached_agent);
  EXPECT_EQ(app.composer_placeholder, "Ask anything");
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
