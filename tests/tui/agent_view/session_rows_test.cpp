// The sessions beside the main one (Main, then the active local agents and teammates), their
// labels, the footer rows they take and how the footer draws them.
#include "tui/agent_view/session_rows.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "term/buffer.hpp"
#include "tui/agent_view/agent_footer.hpp"
#include "tui/agent_view/buffer_text.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;
using co::TaskStatus;

co::TaskSnapshot agent(std::string id, TaskStatus status, std::string description, std::uint64_t started = 1000) {
  co::TaskSnapshot t;
  t.id = std::move(id);
  t.kind = co::TaskKind::LocalAgent;
  t.status = status;
  t.description = std::move(description);
  t.started_at_ms = started;
  co::AgentTaskDetail d;
  d.agent_type = "Explore";
  t.detail = d;
  return t;
}

co::TaskSnapshot teammate(std::string id, TaskStatus status, std::string description,
                          std::function<void(co::TeammateTaskDetail&)> change = {}) {
  co::TaskSnapshot t;
  t.id = std::move(id);
  t.kind = co::TaskKind::InProcessTeammate;
  t.status = status;
  t.description = std::move(description);
  t.started_at_ms = 500;
  co::TeammateTaskDetail d;
  d.agent_name = "bob";
  d.prompt = "Greet the lead.";
  if (change) change(d);
  t.detail = d;
  return t;
}

TEST(SessionRows, EntryLabelsTakeTheLatestTextAndTheState) {
  co::TaskSnapshot with_output = agent("a", TaskStatus::Running, "find callers");
  with_output.summary = "reading src/parser.cpp";
  co::TaskSnapshot shell = agent("s", TaskStatus::Running, "npm test");
  shell.kind = co::TaskKind::LocalBash;
  shell.detail = co::LocalBashTaskDetail{};
  struct Case {
    const char* name;
    co::TaskSnapshot task;
    std::string label;
  };
  const Case cases[] = {
      {"description", agent("a", TaskStatus::Running, "find callers"), "find callers (running)"},
      {"output over description", with_output, "reading src/parser.cpp (running)"},
      {"pending", agent("a", TaskStatus::Pending, "find callers"), "find callers (pending)"},
      {"completed", agent("a", TaskStatus::Completed, "x"), "x (done)"},
      {"failed", agent("a", TaskStatus::Failed, "x"), "x (error)"},
      {"killed", agent("a", TaskStatus::Killed, "x"), "x (stopped)"},
      {"blank text", agent("a", TaskStatus::Running, "  \t"), "running"},
      {"text kept untrimmed", agent("a", TaskStatus::Running, " spaced "), " spaced  (running)"},
      {"teammate description", teammate("t", TaskStatus::Running, "reviewing"), "reviewing (running)"},
      {"teammate @name", teammate("t", TaskStatus::Running, "@bob"), "Greet the lead. (running)"},
      {"other kind", shell, "npm test (running)"},
  };
  for (const Case& c : cases) EXPECT_EQ(session_entry_label(c.task), c.label) << c.name;
}

// The entries come in snapshot order, one call each, passing over what gives no row: tasks of
// other kinds and agents or teammates that are no longer active.
TEST(SessionRows, InProcessRowsAreTakenOneByOneFromTheSnapshots) {
  co::TaskSnapshot shell = agent("s", TaskStatus::Running, "npm test");
  shell.kind = co::TaskKind::LocalBash;
  shell.detail = co::LocalBashTaskDetail{};
  const std::vector<co::TaskSnapshot> tasks = {
      shell,
      teammate("done", TaskStatus::Completed, "x"),
      agent("a1", TaskStatus::Running, "find callers", 3000),
      teammate("t1", TaskStatus::Pending, "reviewing", [](auto& d) { d.idle = true; }),
      agent("gone", TaskStatus::Failed, "y"),
  };
  std::span<const co::TaskSnapshot> rest(tasks);
  auto first = next_in_process_row(rest);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->task_id, "a1");
  EXPECT_EQ(first->sort_key, 3000u);
  EXPECT_EQ(first->label, "find callers");  // a plain agent is named by its task's description
  EXPECT_EQ(first->activity, "find callers (running)");
  EXPECT_EQ(first->color, "blue");
  EXPECT_FALSE(first->flag);
  EXPECT_EQ(rest.size(), 2u);
  auto second = next_in_process_row(rest);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->task_id, "t1");
  EXPECT_EQ(second->sort_key, 500u);
  EXPECT_EQ(second->label, "bob");
  EXPECT_EQ(second->activity, "reviewing (pending)");
  EXPECT_FALSE(second->color);
  EXPECT_TRUE(second->flag);
  EXPECT_FALSE(next_in_process_row(rest));
  EXPECT_TRUE(rest.empty());
}

TEST(SessionRows, MainLeadsTheActiveAgentsByStartTime) {
  // Nothing active: no rows at all, not even Main.
  EXPECT_TRUE(collect_session_rows({}, true).empty());
  EXPECT_TRUE(collect_session_rows({agent("a", TaskStatus::Completed, "x"), agent("b", TaskStatus::Killed, "y")}, true)
                  .empty());

  const std::vector<co::TaskSnapshot> tasks = {
      agent("b2", TaskStatus::Running, "second", 2000),
      agent("b1", TaskStatus::Pending, "first of the pair", 2000),
      agent("gone", TaskStatus::Completed, "ended", 100),
      teammate("t1", TaskStatus::Running, "@bob", [](auto& d) { d.idle = true; }),
  };
  const auto rows = collect_session_rows(tasks, /*main_idle=*/false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "Main");
  EXPECT_EQ(rows[0].label, "active");
  EXPECT_FALSE(rows[0].task_id);
  EXPECT_FALSE(rows[0].color);
  EXPECT_FALSE(rows[0].idle);
  // The teammate started first; the two agents of one millisecond go by id.
  EXPECT_EQ(rows[1].task_id, "t1");
  EXPECT_EQ(rows[1].name, "bob");
  EXPECT_TRUE(rows[1].idle);
  EXPECT_FALSE(rows[1].color);
  // A teammate the team file gives a colour carries it to the footer.
  const auto coloured =
      collect_session_rows({teammate("t1", TaskStatus::Running, "x", [](auto& d) { d.color = "success"; })}, true);
  ASSERT_EQ(coloured.size(), 2u);
  EXPECT_EQ(coloured[1].color, "success");
  EXPECT_EQ(rows[2].task_id, "b1");
  EXPECT_EQ(rows[2].label, "first of the pair (pending)");
  EXPECT_EQ(rows[3].task_id, "b2");
  EXPECT_EQ(rows[3].name, "second");
  EXPECT_EQ(rows[3].color, "blue");
  EXPECT_FALSE(rows[3].idle);

  const auto idle = collect_session_rows(tasks, /*main_idle=*/true);
  EXPECT_EQ(idle[0].label, "idle");
  EXPECT_TRUE(idle[0].idle);

  EXPECT_EQ(session_row_of(tasks, "b2"), 3u);
  EXPECT_EQ(session_row_of(tasks, "gone"), 0u);
  EXPECT_EQ(session_row_of(tasks, "nobody"), 0u);

  // The footer takes one row each, four at most.
  std::vector<co::TaskSnapshot> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(agent("a" + std::to_string(i), TaskStatus::Running, "x"));
  EXPECT_EQ(agent_rows_height(collect_session_rows(seven, true)), 4u);
  EXPECT_EQ(agent_rows_height(collect_session_rows({seven[0]}, true)), 2u);
  EXPECT_EQ(agent_rows_height({}), 0u);

  const auto names = active_teammate_names(
      {teammate("t1", TaskStatus::Running, "x"), teammate("t2", TaskStatus::Completed, "y", [](auto& d) {
         d.agent_name = "amy";
       }),
       agent("a", TaskStatus::Running, "z")});
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].name, "bob");
  EXPECT_FALSE(names[0].flag);
}

TEST(SessionRows, TheFooterScrollsToTheSelectedRowAndMarksItOnlyWithFocus) {
  std::vector<SessionRow> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(SessionRow{.name = "r" + std::to_string(i), .label = "work"});
  rows[4].color = "verado";
  const auto p = screen::Palette::for_theme(0);
  auto draw = [&](std::size_t selected, bool focused, std::uint16_t width = 20) {
    term::Buffer buf(term::Rect{0, 0, width, 3});
    render_agent_footer(buf, buf.area(), rows, selected, focused, p);
    return buf;
  };
  // Selection 5 of six rows in three: rows 3 to 5, the selected one last.
  term::Buffer buf = draw(5, true);
  EXPECT_EQ(testing::screen_text(buf), "  @r3  work         \n  @r4  work         \n> @r5  work         \n");
  EXPECT_TRUE(buf.at(2, 2).modifier & term::Modifier::Bold);
  EXPECT_EQ(buf.at(2, 1).fg, p.color(screen::Role::Brand));
  EXPECT_EQ(buf.at(2, 0).fg, p.color(screen::Role::Text));  // no colour name
  // Beyond the list: the last row. Without focus nothing is marked or bold.
  buf = draw(99, false);
  EXPECT_EQ(testing::line_text(buf, 2), "  @r5  work         ");
  EXPECT_FALSE(buf.at(2, 2).modifier & term::Modifier::Bold);
  // A selection within the first rows keeps the window at the top.
  EXPECT_EQ(testing::line_text(draw(1, true), 1), "> @r1  work         ");
  // A label longer than the room left is cut with an ellipsis.
  rows[0].label = "a long description of the work";
  EXPECT_EQ(testing::line_text(draw(0, false, 16), 0), "  @r0  a long d\u2026");
  // No rows, or no room: nothing drawn.
  term::Buffer empty(term::Rect{0, 0, 10, 1});
  render_agent_footer(empty, empty.area(), {}, 0, true, p);
  EXPECT_EQ(testing::line_text(empty, 0), "          ");
}

}  // namespace
}  // namespace tavik::tui::agent_view
