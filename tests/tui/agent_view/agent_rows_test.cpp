// The Agent View's list: groups, the Completed preview, ordering, selection and scrolling.
#include "tui/agent_view/agent_rows.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::agent_view {
namespace {

// Builds one list row from literals. The id doubles as the name, so an expected string can refer
// to a row by one short word. The default directory "/w" puts rows together when a test does not
// care about directories; passing std::nullopt gives a row that has none.
AgentRow job(std::string id, RowGroup group, std::int64_t order = 0, std::optional<std::string> cwd = "/w") {
  AgentRow r;
  // Copied here, because the next line moves the parameter away; swapping the two lines would
  // leave the id to be read from a moved-from string.
  r.id = id;
  r.name = std::move(id);
  r.group = group;
  r.sort_order = order;
  r.cwd = std::move(cwd);
  return r;
}

// Flattens what build_rows returns into one string, so a single comparison checks headers, order
// and hidden rows together. An item line holds an index into view.rows, not a row, so the view
// must not be re-sorted between building and reading.
std::string describe(const AgentView& view) {
  std::string out;
  for (const VisibleRow& row : build_rows(view)) {
    if (const auto* h = std::get_if<HeaderLine>(&row)) out += "[" + group_label(h->key) + "]";
    if (const auto* i = std::get_if<ItemLine>(&row)) out += view.rows[i->index].id + " ";
    if (const auto* m = std::get_if<MoreLine>(&row)) out += "+" + std::to_string(m->hidden) + " ";
  }
  return out;
}

TEST(AgentViewRows, ACompletedGroupShowsFiveRowsUntilExpandedOrFiltered) {
  AgentView view;
  for (int i = 0; i < 7; ++i) view.rows.push_back(job("c" + std::to_string(i), RowGroup::Completed));
  view.rows.push_back(job("w", RowGroup::Working));
  // The Working row was added last; sorting brings it ahead of the seven completed ones.
  sort_rows(view.rows, false);
  EXPECT_EQ(describe(view), "[Working]w [Completed]c0 c1 c2 c3 c4 +2 ");

  // A filter being set is enough to lift the five-row limit. Row w stays in the expected text
  // though neither its id nor its name contains a c, so this step checks the limit and not which
  // rows match.
  view.filter = "c";
  EXPECT_EQ(describe(view), "[Working]w [Completed]c0 c1 c2 c3 c4 c5 c6 ");
  view.filter.clear();

  // Enter on the "more" line shows the whole group, also once the filter is gone.
  view.cursor = 8;
  sync_selection(view);
  ASSERT_TRUE(std::holds_alternative<MoreLine>(*selected_row(view)));
  EXPECT_FALSE(activate_selected_row(view).attach_job);
  EXPECT_EQ(describe(view), "[Working]w [Completed]c0 c1 c2 c3 c4 c5 c6 ");
  EXPECT_EQ(view.status_message, "showing all rows in Completed");
  EXPECT_EQ(view.cursor, 2u);  // on the group's header
}

TEST(AgentViewRows, ACollapsedGroupShowsItsHeaderAndItsHeaderSelectsItsFirstRow) {
  AgentView view;
  // No sort_rows call follows, so the rows are given in the order in which they should be drawn: b
  // with 2 before c with 1.
  view.rows = {job("a", RowGroup::Working), job("b", RowGroup::Failed, 2), job("c", RowGroup::Failed, 1)};
  view.cursor = 2;  // the Failed header
  sync_selection(view);
  activate_selected_row(view);
  EXPECT_EQ(describe(view), "[Working]a [Failed]");
  EXPECT_EQ(view.status_message, "collapsed Failed");
  // The cursor counts visible lines, while selected is an index into view.rows. With the cursor on
  // the folded header, selected is 1, the group's first row b, yet selected_data_row gives null
  // because no job line is under the cursor.
  EXPECT_EQ(view.selected, 1u);
  EXPECT_EQ(selected_data_row(view), nullptr);
  // Folding left the cursor on the same header, so activating again unfolds the group without
  // moving first.
  activate_selected_row(view);
  EXPECT_EQ(describe(view), "[Working]a [Failed]b c ");
}

TEST(AgentViewRows, EnterOnAJobRowAttachesIt) {
  AgentView view;
  view.rows = {job("bg-1", RowGroup::Working)};
  view.cursor = 1;
  sync_selection(view);
  EXPECT_EQ(activate_selected_row(view).attach_job, "bg-1");
}

TEST(AgentViewRows, StateOrderingPutsGroupsInDisplayOrderThenTheLargerSortOrderFirst) {
  std::vector<AgentRow> rows = {job("run5", RowGroup::Working, 5), job("neg", RowGroup::Working, -3),
                                job("run9", RowGroup::Working, 9), job("pin", RowGroup::Pinned, 5),
                                job("tieA", RowGroup::Idle, 1), job("tieB", RowGroup::Idle, 1)};
  sort_rows(rows, false);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  // pin comes first with only 5 against run9's 9, since the group is compared before the sort
  // order. Working then runs 9, 5, -3, and the two Idle rows with equal orders keep the order they
  // were added in.
  EXPECT_EQ(ids, (std::vector<std::string>{"pin", "run9", "run5", "neg", "tieA", "tieB"}));
}

TEST(AgentViewRows, DirectoryGroupingOrdersDirectoriesByteWiseAndBlankOnesJoinInProcess) {
  AgentView view;
  view.group_by_directory = true;
  view.rows = {job("blank", RowGroup::Working, 0, "   "), job("ab", RowGroup::Failed, 0, "/a/b"),
               job("a2", RowGroup::Working, 0, "/a"), job("a1", RowGroup::Pinned, 0, "/a"),
               job("none", RowGroup::NeedsInput, 0, std::nullopt)};
  sort_rows(view.rows, true);
  // Within one directory the state group decides: a1 is Pinned and passes a2, and none needs input
  // and passes blank, though both were added later. The in-process label comes last because '/'
  // sorts below 'i' byte-wise.
  EXPECT_EQ(describe(view), "[Directory: /a]a1 a2 [Directory: /a/b]ab [Directory: in-process]none blank ");
}

// A group's rows under either grouping: directory labels are compared exactly, and a key of the
// other grouping names no group at all.
TEST(AgentViewRows, AGroupsRowsAreFoundUnderTheViewsGrouping) {
  AgentView view;
  view.rows = {job("a", RowGroup::Working, 0, "/a"), job("a-slash", RowGroup::Working, 0, "/a/"),
               job("blank", RowGroup::Failed, 0, "  "), job("none", RowGroup::Working, 0, std::nullopt),
               job("a-again", RowGroup::Failed, 0, "/a")};
  struct Case {
    const char* name;
    bool by_directory;
    GroupKey key;
    std::vector<std::size_t> rows;
  };
  const Case cases[] = {
      {"directory", true, DirectoryKey{"/a"}, {0, 4}},
      {"trailing separator", true, DirectoryKey{"/a/"}, {1}},
      {"blank joins in-process", true, DirectoryKey{"in-process"}, {2, 3}},
      {"state key by directory", true, RowGroup::Working, {}},
      {"state", false, RowGroup::Working, {0, 1, 3}},
      {"directory key by state", false, DirectoryKey{"/a"}, {}},
  };
  for (const Case& c : cases) {
    view.group_by_directory = c.by_directory;
    // The results are indexes into view.rows as listed above, not visible lines. For "in-process"
    // they are 2, whose directory is only spaces, and 3, which has no directory.
    EXPECT_EQ(rows_in_group(view, c.key), c.rows) << c.name;
  }
  // Each call goes on from the position it is given.
  view.group_by_directory = false;
  // Position 2 holds a Failed row, so the search passes it and stops at 3.
  EXPECT_EQ(next_row_in_group(view.rows, 2, view, RowGroup::Working), 3u);
  EXPECT_FALSE(next_row_in_group(view.rows, 4, view, RowGroup::Working));
  // A start beyond the five rows gives no value, just like a group with nothing left.
  EXPECT_FALSE(next_row_in_group(view.rows, 9, view, RowGroup::Failed));
}

TEST(AgentViewRows, SwitchingTheGroupingForgetsCollapsedAndExpandedGroups) {
  AgentView view;
  view.rows = {job("a", RowGroup::Working, 0, "/x"), job("b", RowGroup::Failed, 0, "/y")};
  view.collapsed_groups = {GroupKey(RowGroup::Failed)};
  view.expanded_groups = {GroupKey(RowGroup::Completed)};
  toggle_grouping(view);
  EXPECT_TRUE(view.group_by_directory);
  EXPECT_TRUE(view.collapsed_groups.empty());
  EXPECT_TRUE(view.expanded_groups.empty());
  EXPECT_EQ(view.status_message, "grouping by directory");
  EXPECT_EQ(view.cursor, 1u);
  EXPECT_EQ(describe(view), "[Directory: /x]a [Directory: /y]b ");
}

TEST(AgentViewRows, MovingWrapsAndAnEmptyListKeepsEverythingAtZero) {
  AgentView empty;
  // A cursor and scroll left over from a longer list must not survive once there are no rows.
  empty.cursor = 4;
  empty.scroll = 2;
  select_next_row(empty);
  EXPECT_EQ(empty.cursor, 0u);
  EXPECT_EQ(empty.scroll, 0u);
  select_previous_row(empty);
  EXPECT_EQ(empty.cursor, 0u);

  AgentView view;
  view.rows = {job("a", RowGroup::Working), job("b", RowGroup::Working)};
  view.cursor = 2;
  select_next_row(view);
  EXPECT_EQ(view.cursor, 0u);
  select_previous_row(view);
  EXPECT_EQ(view.cursor, 2u);
  EXPECT_EQ(view.selected, 1u);
}

TEST(AgentViewRows, TheCursorLineIsScrolledIntoTheListCountingBlankLinesBeforeHeaders) {
  AgentView view;
  view.input_mode = InputMode::Filter;  // no dispatch hint above the rows
  view.group_by_directory = true;
  for (int i = 0; i < 10; ++i) {
    view.rows.push_back(job("j" + std::to_string(i), RowGroup::Working, 0, "/d" + std::to_string(i)));
    // Folding each directory leaves ten visible lines, all of them headers.
    view.collapsed_groups.push_back(DirectoryKey{"/d" + std::to_string(i)});
  }
  // 5 list lines: the frame's inner height is 5 + 2 (list box) + 2 (header) + 4 (footer) + 2 (outer box).
  view.view_area = term::Rect{0, 0, 100, 15};  // wide enough for the legend: no note above the rows
  ASSERT_EQ(list_inner_area(view)->height, 5);
  view.cursor = 9;
  sync_selection(view);
  EXPECT_EQ(view.scroll, 5u);  // ten headers, no blank line between them

  AgentView items;
  items.input_mode = InputMode::Filter;
  items.view_area = term::Rect{0, 0, 100, 20};  // 10 lines
  for (int i = 0; i < 12; ++i) items.rows.push_back(job("w" + std::to_string(i), RowGroup::Working));
  items.cursor = 12;  // the header is line 0, the cursor's row line 12
  sync_selection(items);
  // 12 - 10 + 1 = 3: the list scrolls just far enough to make the cursor's line the last of the
  // ten.
  EXPECT_EQ(items.scroll, 3u);
}

TEST(AgentViewRows, ListAreaLeavesRoomForTheFrameHeaderAndFooter) {
  const auto drawn_in = [](term::Rect area, bool peek_open) {
    AgentView view;
    view.view_area = area;
    view.peek_open = peek_open;
    return list_inner_area(view);
  };
  // The frame takes 4 columns and 10 lines: 80 - 4 = 76 and 30 - 10 = 20. The top edge is 4, from
  // one outer border line, two header lines and the list's own border.
  EXPECT_EQ(drawn_in(term::Rect{0, 0, 80, 30}, false), (term::Rect{2, 4, 76, 20}));
  EXPECT_EQ(drawn_in(term::Rect{0, 0, 80, 30}, true)->width, 41);  // 55 % of 78 is 43, less the borders
  EXPECT_FALSE(drawn_in(term::Rect{0, 0, 2, 30}, false));
  EXPECT_FALSE(list_inner_area(AgentView{}));  // never drawn
}

}  // namespace
}  // namespace tavik::tui::agent_view
