// The /context dialog's scrolling (before and after its first draw), its drawing, and the one-line
// summary other views take from a long text.

#include "tui/input/context_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tui::input {
namespace {

using term::KeyCode;
using term::KeyEvent;

// Each line ends in a line feed and the last one opens no further line, so n is also the number of
// lines in the report. The exception is 0, where the empty text still gives one empty line.
std::string numbered_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// Joins the symbols of one screen row. The cell is used without a check, so y must lie inside the
// buffer. Border symbols can take several bytes, so the callers search for text and do not compare
// columns.
std::string row(const term::Buffer& buf, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.cell(x, y)->symbol;
  return out;
}

TEST(ContextDialog, KeysScrollWithinTheReport) {
  struct Step {
    KeyCode key;
    std::size_t offset;
  };
  struct Case {
    const char* name;
    int lines;
    std::uint16_t page;
    std::vector<Step> steps;
  };
  // The offsets are absolute and build up over the steps of a case. A page moves one row less than
  // its height, so one row stays in view, but at least one: with a page of 1, PageDown goes from 0
  // to 1. End stops at lines less page, 4 - 1 = 3, and at 0 when the report fits.
  const std::vector<Case> cases = {
      // Before the first draw the page is 20 rows: a page moves 19, End stops at 100 - 20.
      {"default page",
       100,
       kContextDialogDefaultPage,
       {{KeyCode::PageDown, 19},
        {KeyCode::PageDown, 38},
        {KeyCode::End, 80},
        {KeyCode::Down, 80},
        {KeyCode::PageUp, 61},
        {KeyCode::Up, 60},
        {KeyCode::Home, 0},
        {KeyCode::Up, 0},
        {KeyCode::PageUp, 0}}},
      {"shorter than the page", 5, 10, {{KeyCode::Down, 0}, {KeyCode::End, 0}, {KeyCode::PageDown, 0}}},
      {"one row high", 4, 1, {{KeyCode::PageDown, 1}, {KeyCode::End, 3}, {KeyCode::PageUp, 2}}},
      {"empty report", 0, 20, {{KeyCode::Down, 0}, {KeyCode::End, 0}, {KeyCode::PageDown, 0}}},
      {"other keys", 50, 10, {{KeyCode::Left, 0}, {KeyCode::Enter, 0}, {KeyCode::Tab, 0}}},
  };
  for (const Case& c : cases) {
    ContextDialog d = open_context_dialog(numbered_lines(c.lines));
    for (const Step& step : c.steps) {
      // False means that the dialog stays open. Keys without a meaning here return it too; Esc at
      // the end of the test returns true.
      EXPECT_FALSE(handle_context_key(d, KeyEvent::key(step.key), c.page)) << c.name;
      EXPECT_EQ(d.offset, step.offset) << c.name << " key " << static_cast<int>(step.key);
    }
  }
  ContextDialog d = open_context_dialog(numbered_lines(40));
  // A press of End would move to 40 - 10 = 30, so an offset still at 0 shows that the release was
  // dropped.
  KeyEvent release = KeyEvent::key(KeyCode::End);
  release.kind = term::KeyKind::Release;
  EXPECT_FALSE(handle_context_key(d, release, 10));
  EXPECT_EQ(d.offset, 0u) << "a key release never scrolls";
  EXPECT_TRUE(handle_context_key(d, KeyEvent::key(KeyCode::Esc), 10));
}

TEST(ContextDialog, LinesFollowTheLineRules) {
  EXPECT_EQ(open_context_dialog("").lines, (std::vector<std::string>{""}));
  EXPECT_EQ(open_context_dialog("a\r\nb\n").lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(open_context_dialog("a\n\nb").lines, (std::vector<std::string>{"a", "", "b"}));
}

TEST(ContextDialog, DrawsTheReportScrolledWithItsFooterAndRecordsThePage) {
  ContextDialog d = open_context_dialog(numbered_lines(30));
  const term::Rect area{0, 0, 60, 12};
  term::Buffer buf(area);
  render_context_dialog(d, buf, area);
  EXPECT_EQ(d.viewport_height, 9u) << "12 rows less the borders and the footer";
  EXPECT_NE(row(buf, 0).find(" Context Usage "), std::string::npos) << row(buf, 0);
  EXPECT_NE(row(buf, 1).find("line 0"), std::string::npos) << row(buf, 1);
  EXPECT_NE(row(buf, 10).find("Up/Down/PageUp/PageDown/Home/End scroll \u00b7 Esc close"), std::string::npos)
      << row(buf, 10);

  ASSERT_FALSE(handle_context_key(d, KeyEvent::key(KeyCode::End), *d.viewport_height));
  render_context_dialog(d, buf, area);
  EXPECT_NE(row(buf, 1).find("line 21"), std::string::npos) << row(buf, 1);
  EXPECT_NE(row(buf, 9).find("line 29"), std::string::npos) << row(buf, 9);
}

// A line wider than the box wraps; End still brings the report's last line into view.
TEST(ContextDialog, EndReachesTheLastLineBelowAWrappedOne) {
  // The report has 22 lines, but 130 characters need three rows in a box 60 wide, so it fills at
  // least 24 rows. If rows were scrolled with a limit taken from the lines, 22 - 9 = 13, End would
  // stop short of the last line.
  ContextDialog d = open_context_dialog(std::string(130, 'w') + "\n" + numbered_lines(20) + "last line\n");
  const term::Rect area{0, 0, 60, 12};
  term::Buffer buf(area);
  render_context_dialog(d, buf, area);
  ASSERT_FALSE(handle_context_key(d, KeyEvent::key(KeyCode::End), *d.viewport_height));
  render_context_dialog(d, buf, area);
  EXPECT_NE(row(buf, 9).find("last line"), std::string::npos) << row(buf, 9);
  EXPECT_NE(row(buf, 8).find("line 19"), std::string::npos) << row(buf, 8);
}

TEST(ContextDialog, FirstLineSummary) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> summary;
  };
  // The limit is 160 characters, and the dots come on top of it. A text of exactly 160 stays as it
  // is, without dots.
  const std::string long_line(200, 'x');
  const std::string exact(160, 'y');
  std::string accents;
  // Each accented letter takes two bytes in UTF-8, so the expected cut at byte 320 is 160
  // characters. Counting bytes would cut after 80 letters.
  for (int i = 0; i < 170; ++i) accents += "\u00e9";
  // Blank lines at the start are skipped and the first line with text is trimmed at both ends. A
  // text with only white space has no summary, the same as no text.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"  \n\t \n", std::nullopt},
      {"\n\n   two words  \nnext line", "two words"},
      {long_line, std::string(160, 'x') + "..."},
      {exact, exact},
      {accents, accents.substr(0, 320) + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_line_summary(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.summary)
        << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace tavik::tui::input
