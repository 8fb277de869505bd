/*
 * Checks how the rows of an inline viewport are shared between transcript, separator, prompt
 * block, footer and switcher. Each test takes the input from base(), changes the fields that
 * matter and passes it to inline_layout::compute, or to live_overflows to ask whether the live
 * rows outgrow the screen. The two work from different heights: compute fits its areas into the
 * viewport, while live_overflows goes by screen_height.
 */
#include "tui/screen/inline_layout.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::screen {
namespace {

// The viewport starts at row 20, so expected y values count from there and not from 0.
InlineLayoutInput base(std::uint16_t height) {
  InlineLayoutInput in;
  in.viewport = {0, 20, 80, height};
  in.screen_height = 40;
  in.composer_rows = 3;
  return in;
}

TEST(InlineLayout, IdleSessionShowsFooterAndSwitcherWithoutTranscript) {
  InlineLayoutInput in = base(6);
  in.finished = 5;
  in.committed = 5;
  in.switcher_rows = 1;
  InlineLayout l = inline_layout::compute(in);
  EXPECT_FALSE(l.live_content);
  EXPECT_FALSE(l.separator);
  EXPECT_EQ(l.desired, 0);
  EXPECT_TRUE(l.footer);
  EXPECT_EQ(l.transcript.height, 0);
  EXPECT_EQ(l.prompt, (term::Rect{0, 20, 80, 3}));
  EXPECT_EQ(l.footer_area, (term::Rect{0, 23, 80, 1}));
  EXPECT_EQ(l.switcher, (term::Rect{0, 24, 80, 1}));
}

// One live row gets a separator only from 4 viewport rows on, two get it even in 3. Without
// committed entries above there is nothing to separate from.
TEST(InlineLayout, SeparatorNeedsFourRowsForASingleLiveRow) {
  InlineLayoutInput in = base(3);
  in.finished = 2;
  in.committed = 2;
  in.turn_running = true;
  in.measured_tail = 1;
  EXPECT_FALSE(inline_layout::compute(in).separator);
  in.viewport.height = 4;
  EXPECT_TRUE(inline_layout::compute(in).separator);
  in.viewport.height = 3;
  in.measured_tail = 2;
  EXPECT_TRUE(inline_layout::compute(in).separator) << "two live rows earn it in any viewport";
  in.committed = 0;
  in.finished = 0;
  EXPECT_FALSE(inline_layout::compute(in).separator) << "nothing in the scrollback yet";
}

TEST(InlineLayout, PromptBlockThatFillsTheViewportLeavesTheTranscriptOneRow) {
  InlineLayoutInput in = base(6);
  in.finished = 3;
  in.committed = 1;
  in.measured_tail = 10;
  // Six composer rows would fill all six viewport rows. One is kept for the transcript, so the
  // prompt shrinks to 5 and starts at 20 + 1 = 21.
  in.composer_rows = 6;
  InlineLayout l = inline_layout::compute(in);
  EXPECT_FALSE(l.footer);
  EXPECT_EQ(l.transcript.height, 1);
  EXPECT_EQ(l.prompt.height, 5);
  EXPECT_EQ(l.prompt.y, 21);
}

TEST(InlineLayout, ModalTakesTheTranscriptAreaAndSkipsThePromptParts) {
  InlineLayoutInput in = base(12);
  in.overlays.permission_modal = 5;
  in.task_panel_rows = 4;
  in.slash_candidates = 3;
  in.measured_tail = 2;
  InlineLayout l = inline_layout::compute(in);
  EXPECT_TRUE(l.live_content);
  EXPECT_EQ(l.composer, 0);
  EXPECT_EQ(l.tasks, 0);
  EXPECT_EQ(l.pickers, 0);
  EXPECT_FALSE(l.footer);
  EXPECT_EQ(l.transcript.height, 2);
}

TEST(InlineLayout, PickersAndPanelsStackIntoThePromptBlock) {
  InlineLayoutInput in = base(20);
  in.task_panel_rows = 4;
  in.ultraplan_rows = 30;  // limited to a third of the screen
  in.slash_candidates = 3;
  in.mention_candidates = 6;
  in.queued_strip_rows = 2;
  InlineLayout l = inline_layout::compute(in);
  // The limit is 40 / 3 = 13. With it the parts add up to 31, and need keeps that uncut sum while
  // prompt.height stops at 20.
  EXPECT_EQ(l.ultraplan, 13);
  EXPECT_EQ(l.pickers, 8);
  EXPECT_EQ(l.queued, 3);
  EXPECT_EQ(l.need, 13 + 4 + 3 + 3 + 8);
  EXPECT_EQ(l.prompt.height, 20) << "the block is cut to the viewport";
  in.overlays.rewind = true;
  l = inline_layout::compute(in);
  EXPECT_EQ(l.need, 3 + 3) << "a dialog leaves composer and queue only";
}

TEST(InlineLayout, LiveOverflowAgainstTheWholeScreen) {
  InlineLayoutInput in = base(6);
  in.screen_height = 10;
  in.turn_running = true;
  in.measured_tail = 5;  // 10 - 3 composer = 7, - 1 footer = 6 rows
  EXPECT_FALSE(inline_layout::live_overflows(in));
  in.measured_tail = 7;
  EXPECT_TRUE(inline_layout::live_overflows(in));
  in.overlays.agent_view = true;
  EXPECT_FALSE(inline_layout::live_overflows(in));
  in.overlays.agent_view = false;
  in.overlays.settings = true;
  in.measured_tail = 1;
  EXPECT_TRUE(inline_layout::live_overflows(in)) << "the settings dialog takes the screen";
}

}  // namespace
}  // namespace tavik::tui::screen
