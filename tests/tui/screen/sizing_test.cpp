#include "tui/screen/sizing.hpp"

#include <gtest/gtest.h>

#include "fake_transcript.hpp"

namespace tavik::tui::screen {
namespace {

using testing::FakeTranscript;

TEST(ComposerHeight, AThirdOfTheFrameRaisedForDialogs) {
  std::string twenty_lines;
  for (int i = 0; i < 20; ++i) twenty_lines += "line\n";
  twenty_lines.pop_back();
  struct Case {
    const char* name;
    std::string text;
    Overlays overlays;
    std::uint16_t height;
    std::uint16_t want;
  } cases[] = {
      {"empty wants three", "", {}, 40, 3},
      {"8 rows caps at 3", twenty_lines, {}, 8, 3},
      {"30 rows caps at 10", twenty_lines, {}, 30, 10},
      {"2 rows never exceeds the frame", twenty_lines, {}, 2, 2},
      {"resume in 20 rows", "", Overlays{.resume = true}, 20, 19},
      {"resume in 40 rows", "", Overlays{.resume = true}, 40, 30},
      {"settings in 40 rows", "", Overlays{.settings = true}, 40, 30},
      {"quick open in 20 rows", "", Overlays{.quick_open = true}, 20, 19},
      {"replace goal in 40 rows", "", Overlays{.replace_goal = true}, 40, 30},
      {"agent view in 4 rows", "", Overlays{.agent_view = true}, 4, 3},
      {"dialog in 1 row", "", Overlays{.settings = true}, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(landing::composer_height({c.text, c.text.size()}, c.overlays, 80, c.height), c.want) << c.name;
}

TEST(DialogRectangles, CentredAndTheResumeDialogGrown) {
  EXPECT_EQ(landing::centered_rect({0, 0, 100, 40}), (term::Rect{5, 6, 90, 28}));
  // 24 rows: the resume dialog is 22 tall and ends on the last row.
  term::Rect r = landing::resume_dialog_area({0, 0, 80, 24});
  EXPECT_EQ(r.height, 22);
  EXPECT_EQ(r.bottom(), 24);
  term::Rect tall = landing::resume_dialog_area({0, 0, 80, 100});
  EXPECT_EQ(tall, landing::centered_rect({0, 0, 80, 100}));
  EXPECT_EQ(landing::resume_dialog_area({0, 0, 0, 0}).height, 1);
  // The help grows the same way over the rows above the footer, and keeps clear of it.
  EXPECT_EQ(landing::help_overlay_area({0, 0, 80, 24}, 1), landing::resume_dialog_area({0, 0, 80, 23}));
  EXPECT_EQ(landing::help_overlay_area({0, 0, 60, 15}, 3).bottom(), 12);
  EXPECT_TRUE(landing::help_overlay_area({0, 0, 80, 1}, 1).is_empty());
}

TEST(InlineViewportHeight, SumsTheLiveTailAndTheChrome) {
  FakeTranscript t;
  InlineChrome chrome;
  InlineSizing sz{0, 0, 80, 40, 12};
  // Nothing live, no panels: composer 3 + footer 1 + spare row 1.
  EXPECT_EQ(landing::inline_viewport_height(t, chrome, sz), 5);

  // Two uncommitted rows add their display rows.
  t.append("a", {"one", "two"});
  t.append("b", {"three"});
  EXPECT_EQ(landing::inline_viewport_height(t, chrome, sz), 8);
  // Once committed and a turn runs, only the separator row stays for the live part.
  sz.committed_count = 2;
  chrome.turn_in_flight = true;
  EXPECT_EQ(landing::inline_viewport_height(t, chrome, sz), 6);

  // Width 0 keeps the previous height, bounded by the rows.
  EXPECT_EQ(landing::inline_viewport_height(t, chrome, InlineSizing{0, 0, 0, 40, 12}), 12);
  EXPECT_EQ(landing::inline_viewport_height(t, chrome, InlineSizing{0, 0, 0, 5, 12}), 5);
  EXPECT_EQ(landing::inline_viewport_height(t, chrome, InlineSizing{0, 0, 0, 0, 0}), 1);

  // The Agent View takes every row.
  InlineChrome agent = chrome;
  agent.overlays.agent_view = true;
  EXPECT_EQ(landing::inline_viewport_height(t, agent, sz), 40);

  // Never more than the terminal, never below 1.
  t.live.assign(100, "streaming");
  EXPECT_EQ(landing::inline_viewport_height(t, chrome, sz), 40);
  EXPECT_GE(landing::inline_viewport_height(t, chrome, InlineSizing{0, 0, 80, 0, 0}), 1);

  // A permission modal leaves out the composer: the tail and the modal only.
  FakeTranscript idle;
  InlineChrome modal;
  modal.overlays.permission_modal = 6;
  EXPECT_EQ(landing::inline_viewport_height(idle, modal, sz), 1);
}

}  // namespace
}  // namespace tavik::tui::screen
