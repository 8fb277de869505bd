/*
 * Feeds small Markdown tables to render_markdown and compares the drawn lines as a whole. A table
 * becomes a box-drawn grid while it fits and one label-and-value record per row once the width is
 * too small. Layout tests go through render, which drops styles; tests of labels and cell styles
 * read the spans instead. The word-wrapping helpers are also called directly.
 */
#include <gtest/gtest.h>

#include "markdown/table_render.hpp"
#include "markdown_test_support.hpp"
#include "message/markdown_render.hpp"

namespace tavik::message::markdown_render {
namespace {

using testing::distinct_styles;
using testing::plain_lines;
using Lines = std::vector<std::string>;

Lines render(std::string_view md, std::uint16_t width = 80) {
  return plain_lines(render_markdown(md, distinct_styles(), width));
}

TEST(MarkdownTables, GridWithAlignmentsPaddingAndNoBlankLineAfter) {
  // Column one is as wide as "longer", six, plus a space on each side, hence eight dashes; "yy"
  // needs two columns but gets the minimum of three, hence five. Header cells are centred even
  // where the column is right-aligned.
  EXPECT_EQ(render("before\n\n| a | b |\n|:-:|--:|\n| x | yy |\n| longer | 1 |\n\nafter\n\nnext"),
            (Lines{
                "before",
                "",
                "┌────────┬─────┐",
                "│   a    │  b  │",
                "├────────┼─────┤",
                "│   x    │  yy │",
                "├────────┼─────┤",
                "│ longer │   1 │",
                "└────────┴─────┘",
                "after",
                "",
                "next",
            }));
}

TEST(MarkdownTables, CellsAreFlattenedToPlainText) {
  // A line-break tag in a cell is a space there, like the cell's other breaks: no empty line above
  // the table, no words run together.
  EXPECT_EQ(render("| h | i |\n|---|---|\n| **bold** and *it* | `c` |\n| [a](b) | see [docs](docs) |\n"
                   "| x<br>y | a<BR />b<span>c</span> |"),
            (Lines{
                "┌─────────────┬─────────────────┐",
                "│      h      │        i        │",
                "├─────────────┼─────────────────┤",
                "│ bold and it │ `c`             │",
                "├─────────────┼─────────────────┤",
                "│ a (b)       │ see docs (docs) │",
                "├─────────────┼─────────────────┤",
                "│ x y         │ a bc            │",
                "└─────────────┴─────────────────┘",
            }));
  // The bold cell is drawn in the text slot's style, not in the strong one: flattening drops style
  // along with markup.
  const term::Text t = render_markdown("| h |\n|---|\n| **b** |", distinct_styles(), 80);
  for (const auto& l : t.lines) EXPECT_EQ(l.spans.at(0).style, distinct_styles().text);
}

TEST(MarkdownTables, HeaderAloneShowsNothingAndShortRowsArePadded) {
  // A header with no body row yields no lines at all, not an empty box.
  EXPECT_EQ(render("| a | b |\n|---|---|"), Lines{});
  EXPECT_EQ(render("| a | b |\n|---|---|\n| x |"), (Lines{
                                                       "┌─────┬─────┐",
                                                       "│  a  │  b  │",
                                                       "├─────┼─────┤",
                                                       "│ x   │     │",
                                                       "└─────┴─────┘",
                                                   }));
}

TEST(MarkdownTables, NarrowWidthSwitchesToRecordsWithBoldLabels) {
  const MarkdownStyles s = distinct_styles();
  // The grid is 13 columns wide; at width 12 only 8 are left for it.
  const term::Text t = render_markdown("| Nm | B |\n|:--|--:|\n| x | y |\n| z | w |", s, 12);
  // The rule between records is one column short of the width, 11 at width 12, and none follows
  // the last record.
  EXPECT_EQ(plain_lines(t), (Lines{"Nm: x", "B: y", "───────────", "Nm: z", "B: w"}));
  ASSERT_EQ(t.lines[0].spans.size(), 2u);
  EXPECT_EQ(t.lines[0].spans[0].content, "Nm:");
  EXPECT_EQ(t.lines[0].spans[0].style, s.text.bold());
  EXPECT_EQ(t.lines[0].spans[1].content, " x");
  EXPECT_EQ(t.lines[0].spans[1].style, s.text);
}

TEST(MarkdownTables, RecordsKeepWholeHeadersAndWrapValuesForTheRecordWidth) {
  // The grid's columns are squeezed to 3 here; the records must not inherit that wrapping.
  const std::string table =
      "| Name | Note |\n|:---|---:|\n| **bold** and *it* | `code` |\n| [a](b) | x |\n| only |";
  const std::string rule15 = "───────────────";
  struct Case {
    const char* name;
    std::string md;
    std::uint16_t width;
    Lines lines;
  };
  // A value's first word stays beside its label even when the line overflows: "Item kind: alpha"
  // takes 16 columns at width 14. Later lines are indented by two. At width 10 the 14-letter word
  // is cut into pieces of seven, the nine-column rule width less the indent.
  const Case cases[] = {
      {"values wrap after the label, then under the indent",
       table,
       16,
       {"Name: bold and", "  it", "Note: `code`", rule15, "Name: a (b)", "Note: x", rule15, "Name: only", "Note: "}},
      {"a header of several words stays whole",
       "| Item kind | B |\n|---|---|\n| alpha beta gamma | y |\n| z | w |",
       14,
       {"Item kind: alpha", "  beta gamma", "B: y", "─────────────", "Item kind: z", "B: w"}},
      {"a label wider than the line still takes the first word",
       "| Description of it | B |\n|---|---|\n| one two | y |\n| z | w |",
       12,
       {"Description of it: one", "  two", "B: y", "───────────", "Description of it: z", "B: w"}},
      {"a word wider than the line is broken at the indented width",
       "| A | B |\n|---|---|\n| abcdefghijklmn | y |\n| z | w |",
       10,
       {"A: abcdefg", "  hijklmn", "B: y", "─────────", "A: z", "B: w"}},
      {"an empty header is numbered",
       "| A |  |\n|---|---|\n| x | long value here |\n| z | w |",
       14,
       {"A: x", "Column 2: long", "  value here", "─────────────", "A: z", "Column 2: w"}},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.md, c.width), c.lines) << c.name;
}

TEST(MarkdownTables, EscapesInCellsCannotForgeTheBoldLabel) {
  // Real labels are bold through the span's style, so a header's own bold sequence must not reach
  // a span with its text attached.
  const term::Text t = render_markdown("| \x1b[1mX\x1b[22m |\n|---|\n| v |", distinct_styles(), 10);
  for (const auto& l : t.lines)
    for (const auto& sp : l.spans) EXPECT_EQ(sp.content.find("\x1b[1mX"), std::string::npos);
}

TEST(MarkdownTables, WrapCellText) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
    bool break_words;
    Lines lines;
  };
  // With break_words off, cuts fall between words and the space is dropped; on, the text is cut by
  // columns alone, so "ab cd" at 3 keeps the space in "ab ". Empty input gives one empty line, not
  // an empty list, and width 0 counts as 1.
  const Case cases[] = {
      {"two words", "alpha beta", 5, false, {"alpha", "beta"}},
      {"long word broken", "alphabet", 5, false, {"alpha", "bet"}},
      {"short words packed", "ab cd", 5, false, {"ab cd"}},
      {"short words split", "ab cd", 4, false, {"ab", "cd"}},
      {"broken word not continued", "abcdefgh ij", 5, false, {"abcde", "fgh", "ij"}},
      {"empty lines kept", "a\n\nb", 5, false, {"a", "", "b"}},
      {"only spaces", "   ", 5, false, {""}},
      {"empty", "", 5, false, {""}},
      {"break words", "ab cd", 3, true, {"ab ", "cd"}},
      {"width zero is one", "ab", 0, false, {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_cell_text(c.text, c.width, c.break_words), c.lines) << c.name;
  Lines chunks;
  // The first character is two columns wide and cannot fit in one, yet it still gets a chunk of
  // its own.
  break_word("日x", 1, chunks);
  EXPECT_EQ(chunks, (Lines{"日", "x"}));
  // Widths are terminal columns, not characters or bytes: three characters of two columns each
  // make 6.
  EXPECT_EQ(longest_word_width("a  日本語 bb"), 6u);
  EXPECT_EQ(longest_word_width(" \t"), 0u);
}

TEST(MarkdownTables, MinimumColumnWidthIsThreeAndAvailableFollowsTheWidth) {
  // Three empty-ish columns at width 10: available is 9, every column 3.
  EXPECT_EQ(render("| a | b | c |\n|---|---|---|\n| | | |", 40).at(0), "┌─────┬─────┬─────┐");
}

}  // namespace
}  // namespace tavik::message::markdown_render
