#include "markdown/table_render.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavik::markdown::table_render {
namespace {

using Lines = std::vector<std::string>;

TEST(TableRender, PadsLeftRightAndCentreWithTheOddBlankOnTheRight) {
  EXPECT_EQ(pad_to_width("ab", 2, 5, ColumnAlign::Left), "ab   ");
  EXPECT_EQ(pad_to_width("ab", 2, 5, ColumnAlign::Right), "   ab");
  EXPECT_EQ(pad_to_width("ab", 2, 5, ColumnAlign::Center), " ab  ");
  EXPECT_EQ(pad_to_width("abcdef", 6, 5, ColumnAlign::Center), "abcdef");
  EXPECT_EQ(pad_to_width("日本", 4, 6, ColumnAlign::Right), "  日本");
}

TEST(TableRender, BordersOfEachKind) {
  EXPECT_EQ(border_line(BorderKind::Top, {1, 2}), "┌───┬────┐");
  EXPECT_EQ(border_line(BorderKind::Middle, {1}), "├───┤");
  EXPECT_EQ(border_line(BorderKind::Bottom, {2, 1}), "└────┴───┘");
  EXPECT_EQ(border_line(BorderKind::Top, {}), "┌");
}

TEST(TableRender, ShortCellsAreCentredVerticallyAndHeaderHorizontally) {
  EXPECT_EQ(render_row({{"a", "b", "c"}, {"x"}}, {3, 3}, {ColumnAlign::Left, ColumnAlign::Right}, false),
            (Lines{"│ a   │     │", "│ b   │   x │", "│ c   │     │"}));
  EXPECT_EQ(render_row({{"h"}}, {5}, {ColumnAlign::Left}, true), (Lines{"│   h   │"}));
  EXPECT_EQ(render_row({}, {}, {}, false), (Lines{"│"}));
}

TEST(TableRender, MismatchedRowIsAProgrammingError) {
  EXPECT_THROW(render_row({{"a"}}, {3, 3}, {ColumnAlign::Left, ColumnAlign::Left}, false), std::invalid_argument);
  EXPECT_THROW(render_row({{"a"}}, {3}, {}, false), std::invalid_argument);
}

MarkdownTable two_by_two() {
  MarkdownTable t;
  t.header = {{"Name"}, {"Qty"}};
  t.rows = {{{"apple"}, {"3"}}, {{"fig"}, {"12"}}};
  t.aligns = {ColumnAlign::Left, ColumnAlign::Right};
  t.column_widths = {5, 3};
  return t;
}

TEST(TableRender, BoxWhenItFits) {
  EXPECT_EQ(render_table(two_by_two(), 40), (Lines{
                                                "┌───────┬─────┐",
                                                "│ Name  │ Qty │",
                                                "├───────┼─────┤",
                                                "│ apple │   3 │",
                                                "├───────┼─────┤",
                                                "│ fig   │  12 │",
                                                "└───────┴─────┘",
                                            }));
}

TEST(TableRender, RecordsWhenTheBoxIsTooWideOrACellTooTall) {
  const std::string b = std::string(kBoldOn), e = std::string(kBoldOff);
  // The box is 15 columns wide; a width of 18 leaves 14 for it.
  const Lines narrow = render_table(two_by_two(), 18);
  std::string rule;
  for (int i = 0; i < 17; ++i) rule += "─";
  EXPECT_EQ(narrow, (Lines{b + "Name:" + e + " apple", b + "Qty:" + e + " 3", rule, b + "Name:" + e + " fig",
                           b + "Qty:" + e + " 12"}));

  MarkdownTable tall = two_by_two();
  tall.rows[0][0] = {"1", "2", "", "4", "5"};
  const Lines records = render_table(tall, 200);
  std::string rule40;
  for (int i = 0; i < 40; ++i) rule40 += "─";
  EXPECT_EQ(records, (Lines{b + "Name:" + e + " 1", "  2", "  4", "  5", b + "Qty:" + e + " 3", rule40,
                            b + "Name:" + e + " fig", b + "Qty:" + e + " 12"}));
}

TEST(TableRender, RecordLabelsFallBackToColumnNumbers) {
  MarkdownTable t;
  t.header = {{"A"}, {""}, {}};
  t.rows = {{{"x"}, {" ", "y"}, {}}};
  t.aligns = {ColumnAlign::Left, ColumnAlign::Left, ColumnAlign::Left};
  t.column_widths = {3, 3, 3};
  const std::string b = std::string(kBoldOn), e = std::string(kBoldOff);
  EXPECT_EQ(render_records(t, 1), (Lines{b + "A:" + e + " x", b + "Column 2:" + e + " y", b + "Column 3:" + e + " "}));
}

}  // namespace
}  // namespace tavik::markdown::table_render
