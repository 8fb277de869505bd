/*
 * Renders the one-row status footer into an off-screen buffer and compares its text and cell
 * styles. The footer() helper draws with the dark palette and returns the row as a string, which
 * most tests compare; the colour test keeps the buffer so that it can look at single cells.
 * FooterState holds what the left pills show, while FooterStatus carries the directory, the hints,
 * the elapsed times and the compaction figure. The left group runs from column 1, and the right
 * group is flush with the last column and wins where they meet.
 */
#include "tui/screen/status_footer.hpp"

#include <gtest/gtest.h>

#include "term/grid.hpp"

namespace tavik::tui::screen {
namespace {

using permissions::PermissionMode;

// Blanks at the end are stripped so that expected strings needn't be padded to the width. The
// blank in column 0 stays, which is why each expected left group begins with a space.
std::string footer(const FooterState& st, const FooterStatus& status, std::uint64_t unseen = 0, bool away = false,
                   std::uint16_t width = 120) {
  term::Buffer b(term::Rect{0, 0, width, 1});
  frame::render_status_footer(b, b.area(), st, status, unseen, away, Palette::for_theme(0));
  std::string row = b.row_text(0);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// Pills are joined by two spaces and the directory follows them. Being scrolled away shows the
// unseen count, or "Jump to bottom" when it is 0. Turning follow_bottom off does the same only
// once content has been drawn. For background tasks the running ones are counted if there are any,
// otherwise the active ones: 1 running of 3 shows 1.
TEST(StatusFooter, LeftPillsInOrder) {
  FooterStatus status;
  status.working_directory = "/home/me/work/proj";
  struct Case {
    const char* name;
    FooterState st;
    std::uint64_t unseen;
    bool away;
    std::string want;
  } cases[] = {
      {"default mode shows no pill", {}, 0, false, " work/proj"},
      {"accept edits",
       {.mode = PermissionMode::AcceptEdits},
       0,
       false,
       " ⏵⏵ Accept edits (Shift+Tab to cycle)  work/proj"},
      {"plan glyph paid for",
       {.mode = PermissionMode::Plan},
       0,
       false,
       " ⏸  Plan mode (Shift+Tab to cycle)  work/proj"},
      {"bubble has no glyph", {.mode = PermissionMode::Bubble}, 0, false, "  Default (Shift+Tab to cycle)  work/proj"},
      {"scrolled away, one new", {}, 1, true, " ↓ 1 new message  work/proj"},
      {"scrolled away, none new", {}, 0, true, " ↓ Jump to bottom  work/proj"},
      {"scrolled away, many new", {}, 3, true, " ↓ 3 new messages  work/proj"},
      {"not following", {.follow_bottom = false, .content_height = 10}, 0, false, " ↓ Jump to bottom  work/proj"},
      {"not following, nothing drawn", {.follow_bottom = false, .content_height = 0}, 0, false, " work/proj"},
      {"queue", {.queued_messages = 2}, 0, false, " queue: 2  work/proj"},
      {"teammates", {.active_teammates = 1}, 0, false, " 1 teammate  work/proj"},
      {"teammates hidden by the teams dialog",
       {.active_teammates = 4, .teams_dialog_open = true},
       0,
       false,
       " work/proj"},
      {"pending tasks", {.background_active = 2}, 0, false, " 2 background tasks  work/proj"},
      {"one running of three",
       {.background_active = 3, .background_running = 1},
       0,
       false,
       " 1 background task running  work/proj"},
  };
  for (const Case& c : cases) EXPECT_EQ(footer(c.st, status, c.unseen, c.away), c.want) << c.name;

  // The double press hint comes after the directory, not among the pills before it.
  FooterStatus hint = status;
  hint.double_press_hint = "press Ctrl+C again to exit";
  EXPECT_EQ(footer({}, hint), " work/proj  press Ctrl+C again to exit");
}

TEST(StatusFooter, RightGroupAlignsRightAndWinsOverlaps) {
  FooterStatus status;
  status.working_directory = "/w/p";
  status.new_session_hint = "/new to save ~12.0k tokens";
  // 4 columns on the left, 30 blanks and 26 columns of hint make exactly 60, so the hint ends in
  // the last column.
  EXPECT_EQ(footer({}, status, 0, false, 60), " w/p" + std::string(30, ' ') + "/new to save ~12.0k tokens");

  status.background_elapsed_ms = 65000;
  status.goal_status = GoalStatus::Paused;
  status.goal_elapsed_ms = 3 * 3600 * 1000 + 1000;
  status.compact_known = true;
  // Zero percent left is a real reading and is drawn; compact_known is what tells it from no
  // reading. With 20 percent left the notice is gone.
  status.compact_percent_left = 0;
  std::string row = footer({}, status, 0, false, 160);
  EXPECT_NE(row.find("total elapsed · 1m 5s  goal paused · 3h 0m 1s  /new to save ~12.0k tokens  0% until "
                     "auto-compact"),
            std::string::npos)
      << row;
  status.compact_percent_left = 20;
  EXPECT_EQ(footer({}, status, 0, false, 160).find("auto-compact"), std::string::npos);

  // Too narrow for both: the right group overwrites the end of the left one.
  FooterStatus narrow;
  // The directory alone is wider than the row. Of the 12 columns HINT takes the last 4, leaving
  // the leading blank and 7 characters of the path.
  narrow.working_directory = "/aaaaaaaaaaaaaaaaaaaa";
  narrow.new_session_hint = "HINT";
  EXPECT_EQ(footer({}, narrow, 0, false, 12), " /aaaaaaHINT");
}

TEST(StatusFooter, PillColoursAndHighlights) {
  FooterStatus status;
  status.compact_known = true;
  status.compact_percent_left = 10;
  FooterState st{
      .mode = PermissionMode::Plan, .background_active = 1, .focused_segment = kFooterSegmentTeammateSelector};
  term::Buffer b(term::Rect{0, 0, 100, 1});
  Palette dark = Palette::for_theme(0);
  frame::render_status_footer(b, b.area(), st, status, 0, false, dark);
  // Column 0 is the leading blank, so column 1 holds the plan glyph.
  EXPECT_EQ(b.at(1, 0).fg, dark.color(Role::Teal));
  std::string row = b.row_text(0);
  std::size_t task = row.find("1 background task");
  // This must stop the test on failure: the search for the "1" cell below has no bound of its own
  // and relies on the text being in the row.
  ASSERT_NE(task, std::string::npos);
  // Find the cell where the task pill starts (column, not byte).
  std::uint16_t col = 0;
  while (b.at(col, 0).symbol != "1") ++col;
  EXPECT_TRUE(b.at(col, 0).modifier & term::Modifier::Reversed);
  // The right group ends in the last column, so cell 99 belongs to the compaction notice. 10
  // percent left is drawn as an error, 11 as a warning.
  EXPECT_EQ(b.at(99, 0).fg, dark.color(Role::Error));
  status.compact_percent_left = 11;
  // Theme 42 doesn't exist and falls back to the dark palette, so the colour can be compared with
  // dark.
  frame::render_status_footer(b, b.area(), st, status, 0, false, Palette::for_theme(42));
  EXPECT_EQ(b.at(99, 0).fg, dark.color(Role::Warning));
}

// Three or more names are cut to the last two, and a slash at the end doesn't count as another
// name: "rel/a/b/" gives "a/b". A single name keeps its leading slash.
TEST(ShortDirectory, LastTwoComponents) {
  EXPECT_EQ(short_directory("/home/me/proj"), "me/proj");
  EXPECT_EQ(short_directory("/home"), "/home");
  EXPECT_EQ(short_directory("/"), "/");
  EXPECT_EQ(short_directory("rel/a/b/"), "a/b");
  EXPECT_EQ(short_directory(""), "");
  // Only drawn, never looked up: a path of two names or fewer is drawn with every backslash as
  // "/", a longer one keeps its last two names as they are.
  EXPECT_EQ(short_directory("/a\\b"), "/a/b");
  EXPECT_EQ(short_directory("/w/x\\y/in\\side"), "x\\y/in\\side");
}

// The elapsed times read as the rest of the interface writes durations: whole seconds cut below a
// minute, then rounded to the nearest second and carried upwards, without seconds from a day on.
TEST(StatusFooter, ElapsedTimesRoundAndCarryFromAMinuteOn) {
  // 59999 ms is cut to 59s, but 119500 ms rounds to 120 seconds and carries to 2m 0s. 86399500 ms
  // carries all the way to a day, where seconds are no longer shown. A time of 0 is still drawn,
  // as 0s.
  struct Case {
    std::uint64_t ms;
    const char* shown;
  } cases[] = {
      {0, "0s"},         {999, "0s"},           {59999, "59s"},        {60000, "1m 0s"},       {61499, "1m 1s"},
      {119500, "2m 0s"}, {3599999, "1h 0m 0s"}, {7260000, "2h 1m 0s"}, {86399500, "1d 0h 0m"}, {90061000, "1d 1h 1m"},
  };
  for (const Case& c : cases) {
    FooterStatus status;
    status.working_directory = "/w/p";
    status.background_elapsed_ms = c.ms;
    status.goal_status = GoalStatus::Active;
    status.goal_elapsed_ms = c.ms;
    const std::string want = std::string("total elapsed · ") + c.shown + "  goal active · " + c.shown;
    const std::string row = footer({}, status, 0, false, 100);
    // Compares just the end of the row, since the directory and the padding come first. std::min
    // keeps the start at 0 or above when the row is shorter than the text; the unsigned
    // subtraction would otherwise wrap and substr would throw.
    EXPECT_EQ(row.substr(row.size() - std::min(row.size(), want.size())), want) << c.ms;
  }
}

}  // namespace
}  // namespace tavik::tui::screen
