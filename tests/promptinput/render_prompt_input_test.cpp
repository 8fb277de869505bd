/*
 * Draws the prompt box into an in-memory cell buffer and checks the cells as well as the returned
 * result, which holds the cursor cell and the number of rows in use. The cases go from the empty
 * box through wrapping and scrolling to coloured highlights. Scrolling is checked against the
 * renderer itself: a short box must equal a slice of a tall one. Cursor position and focus are
 * inputs to the drawing, since they decide both the cursor cell and whether a highlight is
 * painted.
 */
#include "promptinput/render_prompt_input.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput {
namespace {

using term::Buffer;
using term::Color;
using term::Modifier;
using term::Rect;

// Three distinct colours, so that a failed check tells which style was used: the first paints the
// "suggestion" highlight, the second the placeholder, the third "warning".
const PromptInputStyles kStyles{Color::rgb(1, 2, 3), Color::rgb(9, 9, 9), term::Style{}.set_fg(Color::rgb(200, 0, 0))};

// Starts at the top of the buffer's own area, not at row 0, because one of the wrapping cases
// draws into an area that begins at (2, 1).
std::vector<std::string> rows(const Buffer& b) {
  std::vector<std::string> out;
  for (std::uint16_t y = b.area().y; y < b.area().bottom(); ++y) out.push_back(b.row_text(y));
  return out;
}

PromptInputView view(std::string text, bool focused = true) {
  PromptInputView v;
  v.text = std::move(text);
  v.focused = focused;
  return v;
}

TEST(RenderPromptInput, EmptyBoxShowsItsPlaceholder) {
  Buffer b = Buffer::empty(Rect{0, 0, 12, 2});
  auto none = render_prompt_input(view(""), 0, b.area(), b, kStyles);
  // An empty box without a placeholder uses 0 rows yet still has a cursor; with a placeholder it
  // uses 1. Without focus there is no cursor.
  EXPECT_EQ(none, (PromptInputResult{CursorCell{0, 0}, 0}));
  EXPECT_EQ(render_prompt_input(view("", false), 0, b.area(), b, kStyles).cursor, std::nullopt);

  PromptInputView ph = view("");
  ph.placeholder = "Ask me";
  auto r = render_prompt_input(ph, 0, b.area(), b, kStyles);
  EXPECT_EQ(r, (PromptInputResult{CursorCell{0, 0}, 1}));
  EXPECT_EQ(rows(b), (std::vector<std::string>{"Ask me      ", "            "}));
  // The first placeholder letter doubles as the cursor: reversed and in the default colour while
  // focused, in the placeholder colour like the rest once focus is gone.
  EXPECT_TRUE(b.at(0, 0).modifier & Modifier::Reversed);
  EXPECT_EQ(b.at(0, 0).fg, Color::reset());
  EXPECT_EQ(b.at(1, 0).fg, Color::rgb(9, 9, 9));

  ph.focused = false;
  render_prompt_input(ph, 0, b.area(), b, kStyles);
  EXPECT_FALSE(b.at(0, 0).modifier & Modifier::Reversed);
  EXPECT_EQ(b.at(0, 0).fg, Color::rgb(9, 9, 9));

  // A box of zero width yields the default result.
  EXPECT_EQ(render_prompt_input(ph, 0, Rect{0, 0, 0, 2}, b, kStyles), PromptInputResult{});
}

TEST(RenderPromptInput, WrapsAndPlacesTheCursor) {
  struct Case {
    const char* name;
    std::string text;
    // Offset into the text, not a column. In "hello world" at width 6 the second row starts at
    // offset 6, so cursor 8 lands in column 8 - 6 = 2 of row 1.
    std::size_t cursor;
    Rect area;
    std::vector<std::string> rows;
    PromptInputResult result;
  };
  // Cursor cells are in buffer coordinates: in the last case the area starts at (2, 1), so the
  // first column of its second row is (2, 2). The row count covers only what is shown: five lines
  // in a box two rows high give 2, and rows 3 and 4 are the visible ones.
  const std::vector<Case> cases = {
      {"cursor at the end of one line", "hello", 5, {0, 0, 8, 2}, {"hello   ", "        "}, {CursorCell{5, 0}, 1}},
      {"words wrap", "hello world", 8, {0, 0, 6, 3}, {"hello ", "world ", "      "}, {CursorCell{2, 1}, 2}},
      {"a trailing line feed puts the cursor on a fresh row",
       "ab\n",
       3,
       {0, 0, 4, 3},
       {"ab  ", "    ", "    "},
       {CursorCell{0, 1}, 2}},
      {"an unbroken word: cursor before the sixth letter",
       "abcdefg",
       5,
       {0, 0, 5, 3},
       {"abcde", "fg   ", "     "},
       {CursorCell{0, 1}, 2}},
      {"the box scrolls to keep the cursor row visible",
       "1\n2\n3\n4\n5",
       8,
       {0, 0, 3, 2},
       {"4  ", "5  "},
       {CursorCell{0, 1}, 2}},
      {"cursor at the full width moves to the next row",
       "abcd",
       4,
       {2, 1, 4, 2},
       {"abcd", "    "},
       {CursorCell{2, 2}, 2}},
  };
  for (const auto& c : cases) {
    Buffer b = Buffer::empty(c.area);
    const auto r = render_prompt_input(view(c.text), c.cursor, c.area, b, kStyles);
    EXPECT_EQ(rows(b), c.rows) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
  }
}

// A box shorter than the text shows exactly the window of the whole layout that holds the
// cursor on its last row (or the top of the text), wherever the cursor stands: lines above,
// below, wrapped, empty, and a trailing line feed.
TEST(RenderPromptInput, AShortBoxShowsTheWindowOfTheWholeLayoutAroundTheCursor) {
  const std::string text =
      "first line\nsecond line that wraps over the edge\n\nfourth\nfifth line wraps again and again\nsix\n";
  for (std::uint16_t height : {1, 2, 3, 5}) {
    // Runs up to and including the text's size, so the position after the trailing line feed is
    // covered too. The text is plain ASCII, so no offset falls inside a character.
    for (std::size_t cursor = 0; cursor <= text.size(); ++cursor) {
      // High enough to hold the whole layout without scrolling, which makes it the reference for
      // the short boxes.
      Buffer tall = Buffer::empty(Rect{0, 0, 12, 40});
      const PromptInputResult whole = render_prompt_input(view(text), cursor, tall.area(), tall, kStyles);
      ASSERT_TRUE(whole.cursor);
      // First visible row. With the cursor on row 4 and a height of 3 it is 4 - 3 + 1 = 2, so rows
      // 2 to 4 show and the cursor sits on the last one. The comparison comes first because the
      // subtraction would go below zero for a cursor near the top.
      const std::size_t top = whole.cursor->y >= height ? whole.cursor->y - height + 1 : 0;
      Buffer shortbox = Buffer::empty(Rect{0, 0, 12, height});
      const PromptInputResult part = render_prompt_input(view(text), cursor, shortbox.area(), shortbox, kStyles);
      const std::vector<std::string> all = rows(tall);
      std::vector<std::string> expected(all.begin() + static_cast<std::ptrdiff_t>(top),
                                        all.begin() + static_cast<std::ptrdiff_t>(top + height));
      EXPECT_EQ(rows(shortbox), expected) << "height " << height << " cursor " << cursor;
      ASSERT_TRUE(part.cursor);
      EXPECT_EQ(part.cursor->x, whole.cursor->x) << "height " << height << " cursor " << cursor;
      EXPECT_EQ(part.cursor->y, whole.cursor->y - top) << "height " << height << " cursor " << cursor;
      EXPECT_EQ(part.rows, std::min<std::size_t>(height, whole.rows - top))
          << "height " << height << " cursor " << cursor;
    }
  }
}

TEST(RenderPromptInput, HighlightsPaintByPriorityAndHideUnderTheCursor) {
  PromptInputView v = view("/model x");
  v.highlights.push_back(PromptHighlight{"suggestion", 0, 6, false, false, 0});
  Buffer b = Buffer::empty(Rect{0, 0, 10, 1});
  render_prompt_input(v, 8, b.area(), b, kStyles);
  EXPECT_EQ(b.at(1, 0).fg, Color::rgb(1, 2, 3));
  EXPECT_TRUE(b.at(1, 0).modifier & Modifier::Bold);
  // The range ends at offset 6, so the x at offset 7 keeps the default colour.
  EXPECT_EQ(b.at(7, 0).fg, Color::reset());

  // Focused with the cursor inside: drawn plain; unfocused: kept.
  render_prompt_input(v, 2, b.area(), b, kStyles);
  // The same buffer is drawn over again, so this also shows that a new drawing resets the colour
  // left by the one before.
  EXPECT_EQ(b.at(1, 0).fg, Color::reset());
  v.focused = false;
  render_prompt_input(v, 2, b.area(), b, kStyles);
  EXPECT_EQ(b.at(1, 0).fg, Color::rgb(1, 2, 3));

  PromptInputView overlap = view("abcdef", false);
  overlap.highlights.push_back(PromptHighlight{"rgb(0,0,255)", 2, 6, false, false, 5});
  // Added after the range with priority 5 but with priority 1 itself, so the shared cells 2 and 3
  // show that priority decides, not the order of adding.
  overlap.highlights.push_back(PromptHighlight{"warning", 0, 4, true, true, 1});
  // Runs past the six letters of the text and names no known colour. Its priority of 0 leaves cell
  // 5 to the blue range.
  overlap.highlights.push_back(PromptHighlight{"not a colour", 5, 99, false, false, 0});
  render_prompt_input(overlap, 0, b.area(), b, kStyles);
  EXPECT_EQ(b.at(0, 0).fg, Color::rgb(200, 0, 0));
  EXPECT_TRUE(b.at(0, 0).modifier & Modifier::Dim);
  EXPECT_TRUE(b.at(0, 0).modifier & Modifier::Reversed);
  EXPECT_EQ(b.at(2, 0).fg, Color::rgb(0, 0, 255));  // the higher priority wins where they overlap
  EXPECT_EQ(b.at(5, 0).fg, Color::rgb(0, 0, 255));
}

TEST(RenderPromptInput, AHighlightNamesItsColourInTheThemesNotation) {
  PromptInputView v = view("abcdefgh", false);
  v.highlights.push_back(PromptHighlight{"ansi:green", 0, 2, false, false, 0});
  // Spaces inside the parentheses are accepted.
  v.highlights.push_back(PromptHighlight{"ansi256( 208 )", 2, 4, false, false, 0});
  // Hex digits may mix cases: FF, c1 and 07 give 255, 193 and 7.
  v.highlights.push_back(PromptHighlight{"#FFc107", 4, 6, false, false, 0});
  v.highlights.push_back(PromptHighlight{"ansi:orange", 6, 8, false, false, 0});
  Buffer b = Buffer::empty(Rect{0, 0, 10, 1});
  render_prompt_input(v, 0, b.area(), b, kStyles);
  EXPECT_EQ(b.at(0, 0).fg, Color(Color::Kind::Green));
  EXPECT_EQ(b.at(2, 0).fg, Color::indexed(208));
  EXPECT_EQ(b.at(4, 0).fg, Color::rgb(255, 193, 7));
  EXPECT_EQ(b.at(6, 0).fg, Color::reset()) << "a name outside the vocabulary paints in the default colour";
}

}  // namespace
}  // namespace tavik::promptinput
