#include "tui/input/composer_rows.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

std::vector<std::string> row_texts(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  for (const auto& r : wrap_rows(text, width)) out.emplace_back(text.substr(r.start, r.end - r.start));
  return out;
}

TEST(ComposerRows, WrapsAtWhiteSpaceAndCutsLongWords) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"two words at width 5", "hello world", 5, {"hello", "world"}},
      {"a long word is cut", "abcde", 3, {"abc", "de"}},
      {"a wide character at width 1 stays alone, the rest is an empty row", "中", 1, {"中", ""}},
      {"wide characters at width 1, one a row", "中文", 1, {"中", "文", ""}},
      {"a narrow character after a wide one at width 1", "中a", 1, {"中", "a"}},
      {"two wide characters at width 3", "中文", 3, {"中", "文"}},
      {"breaks at the last blank that fits", "aa bb cc", 6, {"aa bb", "cc"}},
      {"empty text is one empty row", "", 10, {""}},
      {"line feeds split and empty lines stay", "a\n\nb", 10, {"a", "", "b"}},
      {"width 0 counts as 1", "ab", 0, {"a", "b"}},
      {"trailing blank at a break leaves an empty row", "hello ", 5, {"hello", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(row_texts(c.text, c.width), c.rows) << c.name;
}

TEST(ComposerRows, LocatesTheCursorAndMovesByRows) {
  const std::string text = "hello world";
  const auto rows = wrap_rows(text, 5);
  EXPECT_EQ(locate_cursor(text, 0, rows), (RowColumn{0, 0}));
  EXPECT_EQ(locate_cursor(text, 6, rows), (RowColumn{1, 0}));
  EXPECT_EQ(locate_cursor(text, 9, rows), (RowColumn{1, 3}));
  EXPECT_EQ(locate_cursor(text, 5, rows), (RowColumn{0, 5}));
  EXPECT_EQ(cursor_down_row(text, 3, 5), std::optional<std::size_t>(9));
  EXPECT_EQ(cursor_up_row(text, 9, 5), std::optional<std::size_t>(3));
  EXPECT_EQ(cursor_up_row(text, 3, 5), std::nullopt);
  EXPECT_EQ(cursor_down_row(text, 9, 5), std::nullopt);
  // The column is kept in display columns: below a wide character the cursor lands after it.
  EXPECT_EQ(cursor_down_row("ab\n中x", 2, 10), std::optional<std::size_t>(6));

  // At width 1 a wide character is cut alone; past the last one the cursor stands on the empty
  // row below it, so Up from the end reaches the line's start and Down from the second character
  // reaches the end.
  EXPECT_EQ(locate_cursor("中", 3, wrap_rows("中", 1)), (RowColumn{1, 0}));
  EXPECT_EQ(cursor_up_row("中", 3, 1), std::optional<std::size_t>(0));
  EXPECT_EQ(cursor_down_row("中", 0, 1), std::optional<std::size_t>(3));
  EXPECT_EQ(cursor_down_row("中文", 3, 1), std::optional<std::size_t>(6));
  EXPECT_EQ(cursor_down_row("中文", 6, 1), std::nullopt);

  const auto none = wrap_rows("", 4);
  EXPECT_EQ(locate_cursor("", 0, none), (RowColumn{0, 0}));
  EXPECT_EQ(cursor_up_row("", 0, 4), std::nullopt);
  EXPECT_EQ(cursor_down_row("", 0, 4), std::nullopt);
  EXPECT_EQ(locate_cursor("x", 0, {}), std::nullopt);
}

}  // namespace
}  // namespace tavik::tui::input
