#include "term/buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid.hpp"
#include "platform/text/text.hpp"

namespace tavik::term {
namespace {

TEST(Buffer, SetStringPlacesClustersInCells) {
  const struct {
    const char* name;
    std::string text;
    std::uint16_t width;
    std::vector<std::string> cells;  // symbol of each cell; "" marks the right half of a wide one
  } cases[] = {
      {"ascii", "abc", 4, {"a", "b", "c", " "}},
      {"cjk takes two cells", "a世b", 4, {"a", "世", "", "b"}},
      {"wide char never split", "abc世", 4, {"a", "b", "c", " "}},
      {"combining joins its base", "e\u0301x", 3, {"e\u0301", "x", " "}},
      {"decomposed hangul", "\u1100\u1161a", 3, {"\u1100\u1161", "", "a"}},
      {"leading combining mark dropped", "\u0301x", 2, {"x", " "}},
      {"zwj sequence is one cluster", "👩‍💻!", 3, {"👩‍💻", "", "!"}},
      {"flags", "🇫🇷🇩🇪", 4, {"🇫🇷", "", "🇩🇪", ""}},
      {"emoji with skin tone", "👍🏽x", 3, {"👍🏽", "", "x"}},
      {"tab to next stop", "a\tb", 6, {"a", " ", " ", " ", "b", " "}},
      {"newline and controls dropped",
       "a\nb\x07"
       "c",
       4,
       {"a", "b", "c", " "}},
      {"escape sequence dropped", "a\x1b[2Jb", 3, {"a", "b", " "}},
  };
  for (const auto& c : cases) {
    Buffer b(Rect{0, 0, c.width, 1});
    b.set_string(0, 0, c.text, Style{});
    std::vector<std::string> got;
    for (std::uint16_t x = 0; x < c.width; ++x) {
      // The right half of a wide character holds a blank; show it as "".
      bool tail = x > 0 && text::display_width(b.at(std::uint16_t(x - 1), 0).symbol) == 2;
      got.push_back(tail ? "" : b.at(x, 0).symbol);
    }
    EXPECT_EQ(got, c.cells) << c.name;
  }
}

TEST(Buffer, SetLineAppliesLineAndSpanStylesAndClips) {
  Buffer b(Rect{2, 1, 6, 1});
  Line line({Span("ab", Style{}.bold()), Span("cdef", fg(Color::Kind::Red))}, bg(Color::Kind::Blue));
  Position end = b.set_line(3, 1, line, 4);
  EXPECT_EQ(end, (Position{7, 1}));
  EXPECT_EQ(b.row_text(1), " abcd ");
  EXPECT_EQ(b.at(3, 1).modifier, Modifier::Bold);
  EXPECT_EQ(b.at(3, 1).bg, Color(Color::Kind::Blue));
  EXPECT_EQ(b.at(5, 1).fg, Color(Color::Kind::Red));
  b.reset_area(Rect{0, 0, 5, 5});
  EXPECT_EQ(b.row_text(1), "   cd ");
  EXPECT_EQ(b.at(5, 1).fg, Color(Color::Kind::Red));
  EXPECT_EQ(b.at(4, 1), Cell{});
  // Outside the area nothing happens.
  b.set_string(0, 0, "zz", Style{});
  b.set_string(8, 1, "zz", Style{});
  EXPECT_EQ(b.row_text(1), "   cd ");
}

TEST(BufferDiff, ListsOnlyWhatChanged) {
  Buffer a = Buffer::with_lines({"hello", "world"});
  Buffer b = a;
  EXPECT_TRUE(a.diff(b).empty());

  b.set_string(1, 1, "O", Style{});
  auto d = a.diff(b);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].x, 1);
  EXPECT_EQ(d[0].y, 1);

  // A style change alone is a change.
  Buffer c = a;
  c.at(0, 0).set_fg(Color::Kind::Green);
  EXPECT_EQ(a.diff(c).size(), 1u);
}

TEST(BufferDiff, WideCharacters) {
  // Wide replacing narrow: the wide cell is written, its right half is not.
  Buffer narrow = Buffer::with_lines({"abcd"});
  Buffer wide(narrow.area());
  wide.set_string(0, 0, "a世d", Style{});
  auto d = narrow.diff(wide);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].x, 1);
  EXPECT_EQ(d[0].cell->symbol, "世");

  // Narrow replacing wide: both cells the wide one covered are written.
  auto back = wide.diff(narrow);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].x, 1);
  EXPECT_EQ(back[1].x, 2);

  // Skipped cells are never listed.
  Buffer skipped = narrow;
  skipped.at(2, 0).set_symbol("Z").set_skip(true);
  EXPECT_TRUE(narrow.diff(skipped).empty());
}

}  // namespace
}  // namespace tavik::term
