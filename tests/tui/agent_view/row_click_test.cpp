// Clicking the Agent View's list: the row drawn under the pointer is the one picked, and a click
// acts as Enter on it; the hint, the blank line before a group and everything outside the list
// pick nothing.
#include <gtest/gtest.h>

#include "tui/agent_view/buffer_text.hpp"
#include "tui/agent_view/view_keys.hpp"
#include "tui/agent_view/view_render.hpp"

namespace tavik::tui::agent_view {
namespace {

using K = Action::Kind;
using testing::line_text;
using testing::screen_text;

AgentRow row(std::string id, RowGroup group, RowKind kind = RowKind::JobBacked) {
  AgentRow r;
  r.id = id;
  r.name = "name-of-" + id;
  r.group = group;
  r.kind = kind;
  r.cwd = "/w";
  return r;
}

// The screen line on which `text` is drawn.
std::optional<std::uint16_t> line_showing(const term::Buffer& buf, const std::string& text) {
  for (std::uint16_t y = 0; y < buf.area().height; ++y) {
    if (line_text(buf, y).find(text) != std::string::npos) return y;
  }
  return std::nullopt;
}

struct Drawn {
  AgentView view;
  term::Buffer buf{term::Rect{0, 0, 80, 24}};
  void draw() {
    std::optional<term::Position> cursor;
    buf = term::Buffer(term::Rect{0, 0, 80, 24});
    render(view, buf, buf.area(), {}, cursor);
  }
};

Drawn drawn(std::vector<AgentRow> rows, bool hint) {
  Drawn d;
  d.view.rows = std::move(rows);
  sort_rows(d.view.rows, false);
  if (!hint) d.view.input = "x";
  sync_selection(d.view);
  d.draw();
  return d;
}

TEST(AgentViewClick, AClickPicksTheRowDrawnUnderItAndActsAsEnter) {
  for (bool hint : {true, false}) {
    Drawn d = drawn({row("bg-work", RowGroup::Working), row("agent-1", RowGroup::Working, RowKind::InProcess),
                     row("bg-fail", RowGroup::Failed)},
                    hint);
    const auto list = list_inner_area(d.view).value();
    for (const auto& [id, kind] : std::vector<std::pair<std::string, K>>{
             {"bg-fail", K::AttachJob}, {"agent-1", K::OpenAgent}, {"bg-work", K::AttachJob}}) {
      const auto y = line_showing(d.buf, (kind == K::OpenAgent ? "[task] name-of-" : "[job] name-of-") + id);
      ASSERT_TRUE(y) << screen_text(d.buf);
      const Action a = click_row(d.view, static_cast<std::uint16_t>(list.x + 3), *y);
      EXPECT_EQ(a.kind, kind) << id << " with hint " << hint;
      EXPECT_EQ(a.job_id, id);
      ASSERT_NE(selected_data_row(d.view), nullptr);
      EXPECT_EQ(selected_data_row(d.view)->id, id);
    }
    // A group's header folds the group; the next click on it unfolds it, where it is drawn once
    // the message the first click left stands above the rows.
    const auto header = line_showing(d.buf, "\u25be Failed").value();
    EXPECT_EQ(click_row(d.view, list.x, header).kind, K::None);
    EXPECT_EQ(d.view.status_message, "collapsed Failed");
    d.draw();
    EXPECT_FALSE(line_showing(d.buf, "[job] name-of-bg-fail"));
    ASSERT_TRUE(line_showing(d.buf, "collapsed Failed")) << screen_text(d.buf);
    const auto folded = line_showing(d.buf, "\u25b8 Failed");
    ASSERT_TRUE(folded) << screen_text(d.buf);
    EXPECT_EQ(click_row(d.view, list.x, *folded).kind, K::None);
    EXPECT_EQ(d.view.status_message, "expanded Failed");
  }
}

TEST(AgentViewClick, OnlyDrawnRowsInsideTheListArePicked) {
  Drawn d = drawn({row("bg-work", RowGroup::Working), row("bg-fail", RowGroup::Failed)}, true);
  const auto list = list_inner_area(d.view).value();
  const std::uint16_t work = line_showing(d.buf, "[job] name-of-bg-work").value();
  const std::uint16_t failed_header = line_showing(d.buf, "\u25be Failed").value();
  const struct {
    std::uint16_t column;
    std::uint16_t row;
    const char* what;
  } misses[] = {
      {list.x, list.y, "the dispatch hint"},
      {list.x, static_cast<std::uint16_t>(list.y + 1), "the blank line under the hint"},
      {list.x, static_cast<std::uint16_t>(failed_header - 1), "the blank line before a group"},
      {list.x, static_cast<std::uint16_t>(list.bottom() - 1), "below the last row"},
      {static_cast<std::uint16_t>(list.x - 1), work, "the list's border"},
      {list.right(), work, "right of the list"},
      {list.x, static_cast<std::uint16_t>(list.y - 1), "above the list"},
      {list.x, list.bottom(), "below the list"},
  };
  for (const auto& m : misses) {
    d.view.cursor = 1;
    sync_selection(d.view);
    EXPECT_FALSE(visible_row_at(d.view, m.column, m.row)) << m.what;
    EXPECT_EQ(click_row(d.view, m.column, m.row).kind, K::None) << m.what;
    EXPECT_EQ(d.view.cursor, 1u) << m.what << " moves nothing";
  }
  // Before the first draw there is nothing to hit.
  AgentView fresh;
  fresh.rows = {row("bg-work", RowGroup::Working)};
  EXPECT_FALSE(visible_row_at(fresh, list.x, work));
}

TEST(AgentViewClick, AScrolledListAndTheOpenPeekPanelAreHitWhereTheyAreDrawn) {
  std::vector<AgentRow> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(row("bg-" + std::to_string(100 + i), RowGroup::Working));
  Drawn d = drawn(std::move(rows), false);
  d.view.peek_open = true;
  d.view.cursor = 30;  // the last row: the list scrolls to it
  sync_selection(d.view);
  d.draw();
  ASSERT_GT(d.view.scroll, 0u);
  const auto list = list_inner_area(d.view).value();
  for (const char* id : {"bg-129", "bg-120"}) {
    const auto y = line_showing(d.buf, std::string("[job] name-of-") + id);
    ASSERT_TRUE(y) << screen_text(d.buf);
    const Action a = click_row(d.view, static_cast<std::uint16_t>(list.right() - 1), *y);
    EXPECT_EQ(a.kind, K::AttachJob);
    EXPECT_EQ(a.job_id, id);
  }
  // The peek column beside the list is not the list.
  const auto y = line_showing(d.buf, "[job] name-of-bg-120").value();
  EXPECT_EQ(click_row(d.view, static_cast<std::uint16_t>(list.right() + 2), y).kind, K::None);
}

}  // namespace
}  // namespace tavik::tui::agent_view
