/*
 * Exercises the scroll state of the transcript together with the row arithmetic it depends on.
 * Actions and wheel events change one ScrollState, whose bottom offset is content height minus
 * area height. Leaving the bottom records a marker, made of the finished entry count and the
 * content height at that moment; coming back clears it and raises returned_to_bottom.
 * refresh_marker has to run between actions, as it feeds in the current entry count and lowers
 * that flag again. The remaining tests cover composer wrapping, the estimated layout, mouse
 * selection, unseen reply counts and the progress glyph.
 */
#include "tui/screen/scroll.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::screen {
namespace {

using layout_and_scroll::apply_scroll_action;
using layout_and_scroll::composer_row_count;

// The cursor needs a cell of its own. In "abcde" at width 5 a cursor at 5 sits past the full row
// and opens a second one, while at 0 the text stays on one row. When a line already follows, as in
// "abcde\nx", the total is still 2.
TEST(ComposerRowCount, CountsWrappedRowsAndTheCursorsOwnRow) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t cursor;
    unsigned width;
    std::uint64_t want;
  } cases[] = {
      {"empty", "", 0, 10, 1},
      {"trailing line feed opens a line", "a\n", 2, 10, 2},
      {"full row, cursor at end", "abcde", 5, 5, 2},
      {"full row, cursor at start", "abcde", 0, 5, 1},
      {"wraps", "abcdefghijk", 0, 5, 3},
      {"wide chars never split", "漢字漢", 0, 5, 2},
      {"zero width counts as one", "abc", 0, 0, 3},
      {"cursor past the end is clamped", "abc", 99, 10, 1},
      {"cursor at end of full first line", "abcde\nx", 5, 5, 2},
      {"controls take no room", "ab\tc", 0, 3, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(composer_row_count(c.text, c.cursor, c.width), c.want) << c.name;
}

TEST(LayoutEstimate, ComposerTakesAThirdAtMostAndShellLinesDropTheBang) {
  layout_and_scroll::LayoutInputs in;
  // 6 rows: composer gets 2 (a third), header 2, footer 1, transcript 1.
  EXPECT_EQ(layout_and_scroll::compute_layout(in, 40, 6), (term::Rect{0, 2, 40, 1}));
  // 30 rows less 2 for the header, 3 for the composer and 1 for the footer leave 24 for the
  // transcript. The 4 task rows and 2 queued rows added below bring it down to 18.
  EXPECT_EQ(layout_and_scroll::compute_layout(in, 40, 30), (term::Rect{0, 2, 40, 24}));
  in.task_panel_rows = 4;
  in.queued_rows = 2;
  EXPECT_EQ(layout_and_scroll::compute_layout(in, 40, 30), (term::Rect{0, 2, 40, 18}));
  // The text area lies inside the composer block, which covers rows 26 to 28 above the footer. Its
  // single text row is therefore 27, and its width is the terminal's 40 less 4.
  EXPECT_EQ(layout_and_scroll::composer_text_area(in, 40, 30), (term::Rect{3, 27, 36, 1}));

  // "!ls" is measured as "ls": both fit one row, where the bang would have spilled at width 4+4.
  layout_and_scroll::LayoutInputs shell;
  // Width 8 leaves 4 text columns. Without the bang "abc" and its cursor fit one row, giving 24.
  // "abcd" fills the row, so the cursor opens a second one and the transcript drops to 23.
  shell.composer_text = "!abc";
  shell.cursor = 4;
  layout_and_scroll::LayoutInputs plain = shell;
  plain.composer_text = "abcd";
  EXPECT_EQ(layout_and_scroll::compute_layout(shell, 8, 30).height, 24);
  EXPECT_EQ(layout_and_scroll::compute_layout(plain, 8, 30).height, 23);

  // A recorded area replaces the estimate, and an open teams view overrides even that with an
  // empty rectangle.
  in.recorded_composer_area = term::Rect{5, 6, 7, 8};
  EXPECT_EQ(layout_and_scroll::composer_text_area(in, 40, 30), (term::Rect{5, 6, 7, 8}));
  in.teams_view_open = true;
  EXPECT_EQ(layout_and_scroll::composer_text_area(in, 40, 30), (term::Rect{}));
}

// One action applied to one starting state. want_marker stands for unseen_from and
// height_when_left together, because the two are set and cleared as a pair.
struct ScrollCase {
  const char* name;
  std::uint64_t offset;
  bool follow;
  std::uint64_t content;
  std::uint16_t area_height;
  ScrollAction action;
  std::uint64_t want_offset;
  bool want_follow;
  bool want_marker;
};

// With 100 rows of content in a 30-row area the bottom offset is 70. Paging down from 60 would
// reach 90, is clamped to 70 and turns following on. Scrolling up turns following off even where
// the offset can't move, but leaves no marker when the whole content fits the area.
TEST(ScrollActions, MoveTheViewAndKeepTheFollowState) {
  const ScrollCase cases[] = {
      {"page down from top", 0, false, 100, 30, ScrollAction::PageDown, 30, false, true},
      {"page down reaches bottom", 60, false, 100, 30, ScrollAction::PageDown, 70, true, false},
      {"scroll up at top", 0, true, 100, 30, ScrollAction::ScrollUp, 0, false, true},
      {"scroll up when content fits", 0, true, 10, 30, ScrollAction::ScrollUp, 0, false, false},
      {"area of height 0 pages one row", 50, false, 100, 0, ScrollAction::PageUp, 49, false, true},
      {"area of height 1 pages one row", 50, false, 100, 1, ScrollAction::PageDown, 51, false, true},
      {"scroll down to bottom", 68, false, 100, 30, ScrollAction::ScrollDown, 69, false, true},
      {"scroll down hits bottom", 69, false, 100, 30, ScrollAction::ScrollDown, 70, true, false},
      {"to top", 70, true, 100, 30, ScrollAction::ScrollToTop, 0, false, true},
      {"to bottom", 3, false, 100, 30, ScrollAction::ScrollToBottom, 70, true, false},
      {"huge offset saturates", UINT64_MAX - 1, false, UINT64_MAX, 30, ScrollAction::PageDown, UINT64_MAX - 30, true,
       false},
  };
  // The huge offset case guards the addition: UINT64_MAX - 1 plus 30 must saturate and then clamp
  // to UINT64_MAX - 30, since a wrapped sum would throw the view back to the top.
  for (const ScrollCase& c : cases) {
    ScrollState s;
    s.scroll_offset = c.offset;
    s.follow_bottom = c.follow;
    s.content_height = c.content;
    s.finished_entry_count = 7;
    apply_scroll_action(s, c.action, term::Rect{0, 0, 80, c.area_height});
    EXPECT_EQ(s.scroll_offset, c.want_offset) << c.name;
    EXPECT_EQ(s.follow_bottom, c.want_follow) << c.name;
    EXPECT_EQ(s.unseen_from.has_value(), c.want_marker) << c.name;
    EXPECT_EQ(s.height_when_left.has_value(), c.want_marker) << c.name;
    // The marker is the entry count at departure, so entries finished later are the ones that lie
    // at or beyond it.
    if (c.want_marker) EXPECT_EQ(*s.unseen_from, 7u) << c.name;
    EXPECT_EQ(s.returned_to_bottom, c.want_follow) << c.name;
  }
}

TEST(ScrollActions, TheMarkerIsRecordedOnceAndClearedAtTheBottom) {
  ScrollState s;
  s.content_height = 100;
  // 100 - 30 = 70, so the view starts exactly at the bottom and the first ScrollUp is a departure.
  s.scroll_offset = 70;
  s.finished_entry_count = 4;
  term::Rect area{0, 0, 80, 30};
  apply_scroll_action(s, ScrollAction::ScrollUp, area);
  EXPECT_EQ(s.unseen_from, 4u);
  EXPECT_EQ(s.height_when_left, 100u);
  // Entries and content grow while the view is away. If the marker were taken again here, replies
  // that arrived since the first departure would stop counting as unseen.
  s.finished_entry_count = 9;
  s.content_height = 140;
  apply_scroll_action(s, ScrollAction::PageUp, area);
  EXPECT_EQ(s.unseen_from, 4u) << "later actions above the bottom keep the first marker";
  EXPECT_EQ(s.height_when_left, 100u);
  apply_scroll_action(s, ScrollAction::ScrollToBottom, area);
  EXPECT_FALSE(s.unseen_from);
  EXPECT_TRUE(s.follow_bottom);
  EXPECT_TRUE(s.returned_to_bottom);
}

// The pass's bookkeeping lets a second departure from the bottom record a fresh marker, and drops
// one that a shorter transcript left behind.
TEST(ScrollActions, EachDepartureFromTheBottomRecordsItsOwnMarker) {
  ScrollState s;
  s.content_height = 100;
  s.scroll_offset = 70;
  const term::Rect area{0, 0, 80, 30};
  // Supplies the entry count that the next departure stores as unseen_from.
  refresh_marker(s, 4);
  apply_scroll_action(s, ScrollAction::ScrollUp, area);
  EXPECT_EQ(s.unseen_from, 4u);
  apply_scroll_action(s, ScrollAction::ScrollToBottom, area);
  // Uses up returned_to_bottom and takes over the new count, so the PageUp below records 6 and not
  // the earlier 4.
  refresh_marker(s, 6);
  EXPECT_FALSE(s.height_when_left);
  EXPECT_FALSE(s.returned_to_bottom);
  apply_scroll_action(s, ScrollAction::PageUp, area);
  EXPECT_EQ(s.unseen_from, 6u);
  EXPECT_EQ(s.height_when_left, 100u);

  // The marker points at entry 6 but only 3 entries are left, so both of its halves are dropped.
  refresh_marker(s, 3);  // rewound under the view
  EXPECT_FALSE(s.unseen_from);
  EXPECT_FALSE(s.height_when_left);
}

// Other items split runs of replies, empty replies don't. In the last case the runs end at the
// second, fifth and eighth item, which gives 3. As soon as one item lies below the marker the
// result is at least 1, even with no reply among them; only an empty list gives no value.
TEST(UnseenReplies, RunsOfRepliesBelowTheMarkerCountOnce) {
  using I = UnseenItem;
  struct Case {
    const char* name;
    std::vector<I> items;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"marker at the end", {}, std::nullopt},
      {"marker at the last item", {I::Reply}, 1},
      {"two replies with a prompt between", {I::Reply, I::Other, I::Reply}, 2},
      {"two replies in a row", {I::Reply, I::Reply}, 1},
      {"an empty reply does not split a run", {I::Reply, I::EmptyReply, I::Reply}, 1},
      {"only prompts and tool results", {I::Other, I::Other}, 1},
      {"an empty reply alone", {I::EmptyReply}, 1},
      {"three runs", {I::Other, I::Reply, I::Other, I::Reply, I::Reply, I::Other, I::EmptyReply, I::Reply}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(unseen_replies(c.items), c.want) << c.name;
}

TEST(MouseSelection, PressDragReleaseAndTheWheel) {
  using term::MouseButton;
  using term::MouseEvent;
  using term::MouseKind;
  ScrollState s;
  s.content_height = 90;
  // 90 - 20 = 70 is the bottom offset for this transcript, which the wheel steps at the end rely
  // on.
  s.scroll_offset = 70;
  MouseSelection sel;
  term::Rect transcript{0, 2, 80, 20};
  term::Rect composer{3, 24, 70, 2};
  auto ev = [](MouseKind k, MouseButton b, std::uint16_t x, std::uint16_t y) { return MouseEvent{k, b, x, y}; };

  // Release without a drag requests no copy.
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Down, MouseButton::Left, 5, 5), transcript, composer);
  EXPECT_EQ(sel.anchor, (term::Position{5, 5}));
  EXPECT_FALSE(sel.in_composer);
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Drag, MouseButton::Left, 5, 5), transcript, composer);
  EXPECT_FALSE(sel.end) << "a drag onto the anchor cell alone is no selection";
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Up, MouseButton::Left, 5, 5), transcript, composer);
  EXPECT_FALSE(sel.copy_pending);

  // Press in the composer, drag, release: a composer selection waiting to be copied.
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Down, MouseButton::Left, 4, 24), transcript, composer);
  EXPECT_TRUE(sel.in_composer);
  // The first drag to another cell sets end. The release then ends the drag and marks the
  // selection for copying, but leaves anchor and end in place.
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Drag, MouseButton::Left, 9, 24), transcript, composer);
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Up, MouseButton::Left, 9, 24), transcript, composer);
  EXPECT_EQ(sel.end, (term::Position{9, 24}));
  EXPECT_TRUE(sel.copy_pending);
  EXPECT_FALSE(sel.dragging);

  // A drag after the release changes nothing; a right press clears the selection.
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Drag, MouseButton::Left, 20, 24), transcript, composer);
  EXPECT_EQ(sel.end, (term::Position{9, 24}));
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Down, MouseButton::Right, 5, 5), transcript, composer);
  EXPECT_FALSE(sel.anchor);
  EXPECT_FALSE(sel.in_composer);

  // Overlapping areas: the composer wins.
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::Down, MouseButton::Left, 4, 3), transcript,
                                        term::Rect{0, 0, 10, 10});
  EXPECT_TRUE(sel.in_composer);

  // Cell 0,0 lies outside both areas, so the wheel scrolls the transcript wherever the pointer is.
  // One notch is one row: 70 to 69 and back, which resumes following.
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::ScrollUp, MouseButton::None, 0, 0), transcript, composer);
  EXPECT_EQ(s.scroll_offset, 69u);
  layout_and_scroll::handle_mouse_event(s, sel, ev(MouseKind::ScrollDown, MouseButton::None, 0, 0), transcript,
                                        composer);
  EXPECT_EQ(s.scroll_offset, 70u);
  EXPECT_TRUE(s.follow_bottom);
}

// The cell is the elapsed time divided by 200, modulo 8, so a round takes 1600 ms: 399 gives cell
// 1, 1400 the last one, and 1600 is back at cell 0. The length stays 11 bytes: two brackets, eight
// cells and a trailing space.
TEST(ProgressDots, GlyphWalksEightCellsEvery200Ms) {
  EXPECT_EQ(progress_dots(0, '='), "[=       ] ");
  EXPECT_EQ(progress_dots(1400, '?'), "[       ?] ");
  EXPECT_EQ(progress_dots(1600, '='), "[=       ] ");
  EXPECT_EQ(progress_dots(399, '='), "[ =      ] ");
  for (std::uint64_t ms : {std::uint64_t{0}, std::uint64_t{123456789}, UINT64_MAX})
    EXPECT_EQ(progress_dots(ms, '=').size(), 11u);
}

}  // namespace
}  // namespace tavik::tui::screen
