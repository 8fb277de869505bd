/*
 * Pins down the row arithmetic of message layout and compares it with what is really drawn. The
 * tests begin with line wrapping and the gutter split, move on to single and stacked nodes, and
 * end with detail rows and boxed messages. Heights are checked as numbers, while drawn buffers are
 * read back as strings without trailing spaces. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "message/layout.hpp"
#include "message/shared.hpp"
#include "message/widget_node.hpp"
#include "render_test_support.hpp"

namespace tavik::message {
namespace {

using Rows = std::vector<std::string>;
using testing::draw;
using testing::test_styles;

TEST(MessageLayout, WrappedRowCountAgreesWithTheParagraph) {
  struct Case {
    const char* name;
    std::string text;
    std::uint16_t width;
    std::uint16_t rows;
  };
  // Breaks prefer spaces and split a word only when it is wider than the row: at width 4, "hello
  // world" becomes hell, o, worl, d. A final line feed adds no row, but empty text still takes
  // one.
  const Case cases[] = {
      {"width zero", "abc", 0, 0},
      {"empty", "", 10, 1},
      {"two words fit", "hello world", 11, 1},
      {"two words wrap", "hello world", 10, 2},
      {"two words narrow", "hello world", 5, 2},
      {"words broken", "hello world", 4, 4},
      {"long word", "abcdefghij", 3, 4},
      {"wide char skipped", "日", 1, 1},
      {"line feed", "a\nb", 5, 2},
      {"final line feed", "a\n", 5, 1},
      {"crlf", "a\r\nb", 5, 2},
  };
  for (const Case& c : cases) {
    term::Line line(c.text);
    EXPECT_EQ(layout::wrapped_row_count(line, c.width), c.rows) << c.name;
    // Zero width leaves no column to inspect. The wide character needs two columns, so it cannot
    // fit at width 1 although it counts as a row.
    if (c.width > 0 && c.rows > 0 && !std::string_view(c.name).starts_with("wide") && !c.text.empty()) {
      // The count is exactly the rows the paragraph draws.
      term::Buffer buf(term::Rect{0, 0, c.width, 10});
      // The filler makes a row drawn as blanks differ from one never touched.
      for (auto& cell : buf.content()) cell.set_symbol("#");
      layout::render_line(term::Rect{0, 0, c.width, 10}, buf, line);
      std::uint16_t touched = 0;
      for (std::uint16_t y = 0; y < 10; ++y) {
        // Keeps the last changed row plus one, judged by column 0 alone.
        if (buf.at(0, y).symbol != "#") touched = std::uint16_t(y + 1);
      }
      EXPECT_EQ(touched, c.rows) << c.name;
    }
  }
  EXPECT_EQ(layout::wrapped_row_count(std::vector<term::Span>{}, 10), 1);
}

TEST(MessageLayout, SplitGutter) {
  // The gutter takes two columns first, so width 2 leaves an empty content area that stays at the
  // original x.
  EXPECT_EQ(layout::split_gutter({0, 0, 2, 5}), std::make_pair(term::Rect{0, 0, 2, 5}, term::Rect{0, 0, 0, 5}));
  EXPECT_EQ(layout::split_gutter({4, 1, 10, 3}), std::make_pair(term::Rect{4, 1, 2, 3}, term::Rect{6, 1, 8, 3}));
}

TEST(WidgetTree, ParagraphAndBulletHeightsAndDrawing) {
  EXPECT_EQ(WidgetNode(ParagraphNode{}).height(10), 1);
  // A paragraph still reports one row at width 0, where wrapped_row_count gives 0.
  EXPECT_EQ(WidgetNode(ParagraphNode{term::Text(term::Line("abc"))}).height(0), 1);
  EXPECT_EQ(WidgetNode(EmptyNode{}).height(10), 0);
  EXPECT_EQ(WidgetNode(StackNode{}).height(10), 0);

  BulletParagraphNode b{term::Text(term::Line("hello world")), "●", {}, true};
  EXPECT_EQ(WidgetNode(b).height(9), 3);   // blank row, then two rows at content width 7
  // One blank row plus ten letters makes 11; the space at the break takes no row.
  EXPECT_EQ(WidgetNode(b).height(2), 11);  // content width 1: a row per letter
  EXPECT_EQ(draw(b, 9, 4), (Rows{"", "● hello", "  world", ""}));
  // With both columns used by the gutter, not even the bullet is drawn, although height measures
  // at least one content column.
  EXPECT_EQ(draw(b, 2, 3), (Rows{"", "", ""}));
}

TEST(WidgetTree, StackClipsAndZeroHeightChildrenDoNotMove) {
  StackNode s;
  s.children.emplace_back(ParagraphNode{term::Text({term::Line("a1"), term::Line("a2")})});
  s.children.emplace_back(EmptyNode{});
  s.children.emplace_back(ParagraphNode{term::Text({term::Line("b1"), term::Line("b2")})});
  s.children.emplace_back(ParagraphNode{term::Text(term::Line("c1"))});
  // The sum is 2 + 0 + 2 + 1.
  EXPECT_EQ(WidgetNode(s).height(5), 5);
  // Three rows cut the second paragraph after b1 and drop c1. Had the empty node taken a row, b1
  // would be missing too.
  EXPECT_EQ(draw(s, 5, 3), (Rows{"a1", "a2", "b1"}));
}

TEST(SharedRows, DetailRowHeights) {
  using namespace shared;
  EXPECT_EQ(row_height(RowLine{term::Line("abc")}, 0), 0);
  EXPECT_EQ(row_height(RowIndentedLine{term::Line("abcdef"), 4}, 4), 6);  // measured at width 1
  EXPECT_EQ(row_height(RowBlank{}, 10), 1);
  EXPECT_EQ(row_height(RowSection{term::Line("h"), term::Text{}, 2}, 10), 2);
  EXPECT_EQ(row_height(RowGauge{"[1/2]", 0.5, {}, {}}, 10), 1);
}

TEST(SharedRows, TextBoxCountsLinesAndBoxedSectionDrawsHeaderFrameAndBody) {
  const auto styles = test_styles();
  const shared::TitledBox box = shared::text_box(" Result ", "", styles.base, styles);
  // Empty text gives no body lines, yet the footer still counts one.
  EXPECT_TRUE(box.body.lines.empty());
  EXPECT_EQ(box.footer, " 1 lines ");
  EXPECT_EQ(box.border_style, styles.name);
  // The error style carries over to the border, whereas the base style above yields the name
  // style.
  EXPECT_EQ(shared::text_box(" E ", "x\n", styles.error, styles).border_style, styles.error);

  shared::RenderedMessage m;
  m.header = term::Line("head");
  m.frame = shared::Frame{"T", {}};
  m.body = ParagraphNode{term::Text(term::Line("body"))};
  // Header and body take one row each and the frame two. This must be measured before m is moved
  // from below.
  EXPECT_EQ(m.height(10), 4);
  term::Buffer buf(term::Rect{0, 0, 10, 5});
  for (auto& c : buf.content()) c.set_symbol("#");
  shared::render_boxed_section(std::move(m), buf.area(), buf);
  // The area is one row taller than the height, so the frame stretches to fill it and the spare
  // inner row is blanked, leaving no filler.
  EXPECT_EQ(testing::buffer_rows(buf), (Rows{"┌T───────┐", "│head    │", "│body    │", "│        │", "└────────┘"}));
}

TEST(SharedRows, GaugeClampsItsRatio) {
  // Covers a ratio above 1, one below 0, and NaN, which compares false with both limits and so
  // passes through a plain clamp. The label must lead the row in each case.
  for (double ratio : {1.5, -0.2, std::nan("")}) {
    term::Buffer buf(term::Rect{0, 0, 20, 1});
    shared::render_row(shared::RowGauge{"[1/2]", ratio, {}, {}}, buf.area(), buf);
    EXPECT_TRUE(testing::buffer_rows(buf)[0].starts_with("[1/2]")) << ratio;
  }
}

}  // namespace
}  // namespace tavik::message
