/*
 * Renders blocks, paragraphs and gauges into small in-memory buffers and compares what was drawn
 * with expected rows or single cells. Where only the glyphs matter, a test goes through draw,
 * which turns the buffer into one string per row. Where colours or modifiers matter, it keeps the
 * Buffer and reads cells with at. The size queries inner and line_count need no buffer and are
 * checked next to the drawing they describe.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid.hpp"
#include "term/block.hpp"
#include "term/gauge.hpp"
#include "term/paragraph.hpp"

namespace tavik::term {
namespace {

using Grid = std::vector<std::string>;

// The buffer lives only for this call, so f must not keep a reference to it.
Grid draw(Rect area, const std::function<void(Buffer&)>& f) {
  Buffer b(area);
  f(b);
  return grid(b);
}

TEST(Block, BordersAndTitlesOnBothEdges) {
  // The corners leave columns 1 to 12 for titles. "mid" is 3 wide, so centring gives (12 - 3) / 2
  // = 4 dashes before it.
  Grid g = draw(Rect{0, 0, 14, 4}, [](Buffer& b) {
    Block::bordered()
        .title(Line("top"))
        .title_top(Line("R").right_aligned())
        .title_bottom(Line("mid").centered())
        .title_bottom(Line("end").right_aligned())
        .render(b.area(), b);
  });
  EXPECT_EQ(g, (Grid{"┌top────────R┐", "│            │", "│            │", "└────mid──end┘"}));

  // Without side borders the title starts at column 0 and is cut at 8 columns, here hiding the
  // whole top border.
  g = draw(Rect{0, 0, 8, 3}, [](Buffer& b) {
    Block()
        .borders(Borders::Top | Borders::Bottom)
        .border_type(BorderType::Rounded)
        .title(Line("a very long title"))
        .render(b.area(), b);
  });
  EXPECT_EQ(g, (Grid{"a very l", "        ", "────────"}));

  Block blk = Block::bordered().padding(Padding::horizontal(1));
  // Border and padding take 2 columns on each side, 10 - 4 = 6, but only the border takes rows, 5
  // - 2 = 3.
  EXPECT_EQ(blk.inner(Rect{0, 0, 10, 5}), (Rect{2, 1, 6, 3}));
  // A title claims the top row even without a border.
  EXPECT_EQ(Block().title(Line("t")).inner(Rect{0, 0, 10, 5}), (Rect{0, 1, 10, 4}));
  // Two borders do not fit in one cell, so the size stops at 0 instead of going below it.
  EXPECT_EQ(Block::bordered().inner(Rect{0, 0, 1, 1}), (Rect{1, 1, 0, 0}));
}

TEST(Paragraph, WrapsAlignsAndScrolls) {
  // Expected rows are padded to the area's full width, so trailing blanks count.
  const struct {
    const char* name;
    Paragraph p;
    Rect area;
    Grid want;
  } cases[] = {
      {"wrap keeps inner blanks",
       Paragraph(Text::raw("hello big world")).wrap(),
       {0, 0, 9, 3},
       {"hello big", "world    ", "         "}},
      {"no wrap cuts", Paragraph(Text::raw("hello big world\nx")), {0, 0, 9, 2}, {"hello big", "x        "}},
      {"centre and right",
       Paragraph(Text({Line("ab").centered(), Line("cd").right_aligned(), Line("ef")})),
       {0, 0, 6, 3},
       {"  ab  ", "    cd", "ef    "}},
      {"paragraph alignment", Paragraph(Text::raw("ab")).alignment(Alignment::Right), {0, 0, 4, 1}, {"  ab"}},
      {"scroll skips wrapped rows",
       Paragraph(Text::raw("one two three four")).wrap().scroll(2),
       {0, 0, 5, 2},
       {"three", "four "}},
      {"horizontal scroll", Paragraph(Text::raw("abcdef")).scroll(0, 2), {0, 0, 3, 1}, {"cde"}},
      {"cjk wraps whole characters", Paragraph(Text::raw("世界你好")).wrap(), {0, 0, 5, 2}, {"世界 ", "你好 "}},
      {"combining and emoji",
       Paragraph(Text::raw("cafe\u0301 👩‍💻 🇫🇷")).wrap(),
       {0, 0, 5, 2},
       {"cafe\u0301 ", "👩‍💻 🇫🇷"}},
      {"in a block",
       Paragraph(Text::raw("abc def")).wrap().block(Block::bordered().title(Line("t"))),
       {0, 0, 6, 4},
       {"┌t───┐", "│abc │", "│def │", "└────┘"}},
      {"newline inside a span", Paragraph(Text(Line("a\nb"))).wrap(), {0, 0, 3, 2}, {"a  ", "b  "}},
  };
  for (const auto& c : cases) {
    Grid g = draw(c.area, [&](Buffer& b) { c.p.render(c.area, b); });
    EXPECT_EQ(g, c.want) << c.name;
  }
  EXPECT_EQ(Paragraph(Text::raw("hello big world")).wrap().line_count(9), 2u);
  // The border leaves 4 of 6 columns, the text wraps to 2 rows, and the border adds 2 more.
  EXPECT_EQ(Paragraph(Text::raw("abc def")).wrap().block(Block::bordered()).line_count(6), 4u);
  EXPECT_EQ(Paragraph(Text()).wrap().line_count(6), 0u);
}

TEST(Paragraph, SpanStylesReachCells) {
  Buffer b(Rect{0, 0, 6, 1});
  Text t(Line({Span("ab", fg(Color::Kind::Red)), Span("cd", Style{}.bold())}));
  // The spans set no background, so blue must show through beneath their own styles.
  t.style = bg(Color::Kind::Blue);
  Paragraph(t).wrap().render(b.area(), b);
  EXPECT_EQ(b.at(0, 0).fg, Color(Color::Kind::Red));
  EXPECT_EQ(b.at(0, 0).bg, Color(Color::Kind::Blue));
  EXPECT_EQ(b.at(2, 0).modifier, Modifier::Bold);
  EXPECT_EQ(b.at(2, 0).bg, Color(Color::Kind::Blue));
}

TEST(Gauge, FillsToTheRatioWithACentredLabel) {
  // The 3-column label starts at (10 - 3) / 2 = 3 and the fill ends before column 5, so the label
  // straddles the edge.
  Buffer b(Rect{0, 0, 10, 1});
  Gauge().percent(50).gauge_style(fg(Color::Kind::Green)).render(b.area(), b);
  EXPECT_EQ(b.row_text(0), "   50%    ");
  for (std::uint16_t x = 0; x < 10; ++x) {
    bool filled = x < 5;
    bool label = x >= 3 && x < 6;
    if (filled)
      EXPECT_EQ(b.at(x, 0).bg, Color(Color::Kind::Green)) << x;
    else if (!label)
      EXPECT_EQ(b.at(x, 0).bg, Color::reset()) << x;
  }
  // Label text over the unfilled part stays readable: the bar colour as text on no background.
  EXPECT_EQ(b.at(5, 0).fg, Color(Color::Kind::Green));

  Buffer u(Rect{0, 0, 4, 1});
  // 4 columns * 0.5625 = 2.25, drawn as two full blocks and a quarter block. The empty label keeps
  // the default percentage off the bar.
  Gauge().ratio(0.5 + 1.0 / 16).label(Span("")).use_unicode().render(u.area(), u);
  EXPECT_EQ(u.row_text(0), "██▎ ");
  Buffer z(Rect{0, 0, 4, 1});
  // A negative ratio is drawn as 0%.
  Gauge().ratio(-3).render(z.area(), z);
  EXPECT_EQ(z.row_text(0), " 0% ");
}

}  // namespace
}  // namespace tavik::term
