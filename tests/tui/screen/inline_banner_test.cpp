/*
 * Checks the start banner in two stages: first as a buffer built for a given width and height,
 * then as text that a terminal emulator holds in its history. The height function picks between a
 * two-column box, a small box and a single line, and the builder must produce the matching form
 * for that height. The last test runs the whole path, with a shell line already on screen that
 * must stay above the banner.
 */
#include "tui/screen/inline_banner.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/term/vt_screen.hpp"
#include "term/grid.hpp"

namespace tavik::tui::screen {
namespace {

using Rows = std::vector<std::string>;

BannerContext context() {
  BannerContext c;
  // The spaces around the name are deliberate: the expected rows show it trimmed.
  c.provider = " openai ";
  c.model = "gpt-x";
  c.directory = "/home/me/proj";
  return c;
}

TEST(InlineBanner, LayoutFollowsTheTerminalWidth) {
  EXPECT_EQ(inline_banner::banner_height(100, 40), 7);
  EXPECT_EQ(inline_banner::banner_height(60, 40), 5);
  EXPECT_EQ(inline_banner::banner_height(30, 40), 1);
  // The full box needs 7 rows, so a terminal of 4 rows caps the height at 4.
  EXPECT_EQ(inline_banner::banner_height(100, 4), 4);

  EXPECT_EQ(term::grid(inline_banner::build_banner(context(), 100, 7)),
            (Rows{
                "╭ Tavik v0.1.2 ────────────────────────────────────────────────────────────────────────────────────╮",
                "│ Session                                        │ Quick actions                                   │",
                "│ mode:      Agent                               │ /ceo        manager-led agents                  │",
                "│ model:     gpt-x                               │ /ultrawork  workflow orchestration              │",
                "│ provider:  openai                              │ /ultraplan  parallel read+plan                  │",
                "│ directory: /home/me/proj                       │ /goal       loop until done                     │",
                "╰──────────────────────────────────────────────────────────────────────────────────────────────────╯",
            }));

  // Past 120 columns the box stops growing: its right corner is on column 119, and the rows are
  // filled with blanks up to the 130 columns of the buffer.
  term::Buffer wide = inline_banner::build_banner(context(), 130, 7);
  EXPECT_EQ(term::grid(wide)[0].find("╮"), term::grid(wide)[0].rfind("╮"));
  EXPECT_EQ(text::display_width(term::grid(wide)[6]), 130u);
  EXPECT_NE(term::grid(wide)[0].find("─╮"), std::string::npos);
  EXPECT_EQ(wide.at(119, 0).symbol, "╮") << "the box stops at 120 columns";

  BannerContext fast = context();
  fast.fast = true;
  // A model name of nothing but spaces counts as missing and is shown as "unknown", with the fast
  // mark still after it.
  fast.model = "  ";
  EXPECT_EQ(term::grid(inline_banner::build_banner(fast, 60, 5)),
            (Rows{
                "╭ Tavik ───────────────────────────────────────────────────╮",
                "│ model:     unknown [Fast]                                │",
                "│ provider:  openai                                        │",
                "│ directory: /home/me/proj                                 │",
                "╰──────────────────────────────────────────────────────────╯",
            }));

  EXPECT_EQ(term::grid(inline_banner::build_banner(context(), 30, 1)), (Rows{"Tavik · openai · gpt-x        "}));
  // Four rows are too few for the small box, which takes 5, so the single line is used and the row
  // below it stays blank.
  Rows short_term = term::grid(inline_banner::build_banner(context(), 100, 4));
  EXPECT_EQ(short_term[0].rfind("Tavik · openai · gpt-x ", 0), 0u);
  EXPECT_EQ(short_term[1], std::string(100, ' '));
}

TEST(InlineBanner, EffortTextJoinsTheModeLine) {
  BannerContext c = context();
  c.effort_text = effort_text(2, false);
  EXPECT_EQ(c.effort_text, "● effort high");
  EXPECT_EQ(effort_text(3, true), "◉ thinking xhigh");
  EXPECT_EQ(effort_text(4, false), "");
  Rows g = term::grid(inline_banner::build_banner(c, 100, 7));
  // The prefix is cut by its byte length, because the border, dot and bullet characters take more
  // than one byte each.
  EXPECT_EQ(g[2].substr(0, std::string("│ mode:      Agent  ·  ● effort high").size()),
            "│ mode:      Agent  ·  ● effort high");
}

TEST(InlineBanner, WrittenIntoTheScrollbackAboveTheViewport) {
  // At 40 columns the small box is drawn. Its 5 rows follow the shell line, so they stand at
  // history rows 1 to 5.
  tavik::testing::VtBackend be(40, 10);
  be.screen().feed("$ tavik\r\n");
  auto t = term::Terminal::create(be, term::Viewport::inline_rows(3));
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(inline_banner::render_inline_banner(*t, context()).ok());
  Rows h = be.screen().history();
  ASSERT_GE(h.size(), 6u);
  EXPECT_EQ(h[0], "$ tavik");
  EXPECT_EQ(h[1], "╭ Tavik ───────────────────────────────╮");
  EXPECT_EQ(h[2], "│ model:     gpt-x                     │");
  EXPECT_EQ(h[5], "╰──────────────────────────────────────╯");
}

}  // namespace
}  // namespace tavik::tui::screen
