/*
 * Tests a line diff from raw marked lines to painted output. Lines are parsed, removed and added
 * runs are paired, numbers are given out and rows are built; the rows then go into a cell buffer
 * or become styled spans. Many checks compare gutters, because a gutter shows the number, its
 * padding and the marker at once. The styling tests depend on a current theme that outlives a
 * single call, so they set it through a guard object.
 */
#include "structureddiff/fallback.hpp"

#include <gtest/gtest.h>

#include "messages/current_theme.hpp"

namespace tavik::structureddiff::fallback {
namespace {

using protocol::ThemeName;

std::vector<std::string> gutters(const std::vector<DiffLine>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.gutter);
  return out;
}

// Nests the stages from the inside out: parse, pair, number from `start`, build rows. A wrong
// gutter can therefore come from any of them.
std::vector<DiffLine> rows_of(const std::vector<std::string>& lines, std::uint64_t start) {
  return build_rows(number_diff_lines(pair_changed_lines(parse_diff_lines(lines)), start));
}

// The destructor also runs when an ASSERT leaves the test early, so a theme does not leak into the
// next test. It sets Dark rather than the theme that was active before, so an inner guard would
// not give an outer one its theme back.
class ThemeGuard {
 public:
  explicit ThemeGuard(std::uint8_t index) { messages::set_current_theme_index(index); }
  ~ThemeGuard() { messages::set_current_theme(ThemeName::Dark); }
};

TEST(LineDiff, ParsesMarkersAndDropsTheWholeFirstCharacterOfOtherLines) {
  struct Case {
    const char* name;
    std::string line;
    DiffChange kind;
    std::string text;
  };
  // The marker goes as one whole character, not one byte: "é" takes two bytes in UTF-8, and
  // dropping one would leave a stray byte before "foo".
  const Case cases[] = {
      {"added", "+new", DiffChange::Added, "new"},
      {"removed", "-old", DiffChange::Removed, "old"},
      {"context", " same", DiffChange::Unchanged, "same"},
      {"tab marker", "\tfoo", DiffChange::Unchanged, "foo"},
      {"multi-byte marker", "éfoo", DiffChange::Unchanged, "foo"},
      {"four-byte marker", "😀x", DiffChange::Unchanged, "x"},
      {"empty", "", DiffChange::Unchanged, ""},
      {"lone plus", "+", DiffChange::Added, ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_diff_lines({c.line});
    // ASSERT rather than EXPECT, because the checks below index the first element.
    ASSERT_EQ(parsed.size(), 1u) << c.name;
    EXPECT_EQ(parsed[0].kind, c.kind) << c.name;
    EXPECT_EQ(parsed[0].text, c.text) << c.name;
    EXPECT_EQ(parsed[0].compare_text, c.text) << c.name;
    EXPECT_FALSE(parsed[0].paired) << c.name;
  }
}

TEST(LineDiff, PairsRemovedRunsWithTheAddedRunRightAfterThem) {
  auto lines = pair_changed_lines(parse_diff_lines({"-a", "-b", "+c"}));
  // Two removed lines meet one added line: index 0 pairs with index 2 and index 1 is left over.
  EXPECT_EQ(lines[0].partner, std::optional<std::size_t>(2));
  EXPECT_EQ(lines[2].partner, std::optional<std::size_t>(0));
  EXPECT_TRUE(lines[0].paired && lines[2].paired);
  EXPECT_FALSE(lines[1].paired);

  // No pair forms when a context line splits the runs, when nothing follows the removal, or when
  // the addition comes first.
  for (const auto& input : std::vector<std::vector<std::string>>{{"-a", " b", "+c"}, {" x", "-y"}, {"+a", "-b"}}) {
    for (const auto& l : pair_changed_lines(parse_diff_lines(input))) EXPECT_FALSE(l.paired) << input[0];
  }
}

TEST(LineDiff, RemovedRunsBorrowTheNumbersOfTheLinesAfterThem) {
  const auto rows = rows_of({"-a", "-b", "+c"}, 10);
  // The removed lines count 10 and 11, then the count goes back to 10 for the added line.
  EXPECT_EQ(gutters(rows), (std::vector<std::string>{" 10 -", " 11 -", " 10 +"}));
  EXPECT_EQ(gutters(rows_of({" x", "-y"}, 1)), (std::vector<std::string>{" 1  ", " 2 -"}));
  // The largest number sets the width for the whole block: 101 has three digits, so 99 gets one
  // more space in front.
  EXPECT_EQ(gutters(rows_of({" a", "-b", "+B", " c"}, 99)),
            (std::vector<std::string>{"  99  ", " 100 -", " 100 +", " 101  "}));
}

TEST(LineDiff, RowsCarryTheirKindAndContextFlag) {
  const auto rows = rows_of({" a", "-b", "+c"}, 1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, DiffLineKind::Context);
  EXPECT_TRUE(rows[0].muted_text);
  EXPECT_EQ(rows[1].kind, DiffLineKind::Removed);
  EXPECT_EQ(rows[2].kind, DiffLineKind::Added);
  // "b" and "c" are a pair but share no text, so the row keeps the plain Added kind and one
  // unchanged segment.
  EXPECT_EQ(rows[2].segments, (std::vector<DiffSegment>{{"c", DiffChange::Unchanged}}));
  // A pair of two empty texts shows no text at all.
  const auto empty_pair = rows_of({"-", "+"}, 1);
  EXPECT_TRUE(empty_pair[0].segments.empty());
  EXPECT_TRUE(empty_pair[1].segments.empty());
}

TEST(LineDiff, WordLevelTest) {
  EXPECT_TRUE(should_skip_word_diff("", "", {}, true));
  // One empty side is enough to skip, while two empty sides are not.
  EXPECT_TRUE(should_skip_word_diff("a", "", {}, false));
  EXPECT_FALSE(should_skip_word_diff("", "", {}, false));
  // Two removed characters of four make 0.5, above the 0.4 limit; one of four makes 0.25, below
  // it. The added segment after them does not cause a skip although it is as long as both texts
  // together.
  EXPECT_TRUE(should_skip_word_diff("ab", "cd", {{"ab", DiffChange::Removed}}, false));
  EXPECT_FALSE(should_skip_word_diff("ab", "cd", {{"a", DiffChange::Removed}}, false));
  EXPECT_FALSE(should_skip_word_diff("ab", "cd", {{"abcd", DiffChange::Added}}, false));
  // A character outside the basic plane counts two units: 2 of 5 is not above 0.4.
  EXPECT_FALSE(should_skip_word_diff("😀", "abc", {{"😀", DiffChange::Removed}}, false));
}

TEST(LineDiff, GutterPadsButNeverCuts) {
  EXPECT_EQ(format_line_gutter(true, 42, 3), " 42 ");
  // A number wider than the column widens the gutter, so its digits stay whole. A missing number
  // still fills width plus one cells, which keeps the text aligned.
  EXPECT_EQ(format_line_gutter(true, 12345, 3), "12345 ");
  EXPECT_EQ(format_line_gutter(false, 42, 3), "    ");
}

TEST(LineDiff, HeightIsOneRowPerLineCappedAndZeroWithoutWidth) {
  EXPECT_EQ(diff_height({"+a", "-b"}, 1, 0), 0);
  EXPECT_EQ(diff_height({}, 1, 80), 0);
  EXPECT_EQ(diff_height({"+a", "-b", " c"}, 1, 1), 3);
  std::vector<std::string> many(70000, "+x");
  // The height stops at the largest 16-bit value; a plain cast of 70000 would give 4464.
  EXPECT_EQ(diff_height(many, 1, 80), 65535);
}

std::string row_text(const term::Buffer& buf, std::uint16_t y) {
  std::string s;
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) s += buf.at(x, y).symbol;
  return s;
}

// Rows are counted one per line, so the continuation of a wrapped row falls below the rows used
// and is cut off rather than drawn over whatever lies there.
TEST(LineDiff, PaintsIndentedRowsOverBlankedCellsWithinTheRowsItCounts) {
  term::Buffer buf(term::Rect{0, 0, 12, 4});
  // The filler shows which cells were touched: blanks in the first two rows prove clearing, and
  // the intact third row proves nothing was painted below the rows used.
  for (auto& c : buf.content()) c.set_symbol("#");
  const std::uint16_t used = render_diff({"-old", "+new line here"}, 7, term::Rect{0, 0, 12, 3}, buf);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(row_text(buf, 0), "   7 -old   ");
  // Indent and gutter take 6 of the 12 columns, so "new line" does not fit and only "new" stays on
  // the row.
  EXPECT_EQ(row_text(buf, 1), "   7 +new   ");
  EXPECT_EQ(row_text(buf, 2), "############");
  EXPECT_EQ(render_diff({"+a"}, 1, term::Rect{0, 0, 0, 3}, buf), 0);
}

TEST(StructuredDiff, HunksAreNumberedFromOneWithSeparatorsBetweenThem) {
  // The middle hunk is empty but still has a separator on each side, hence two empty gutters in a
  // row.
  const auto lines = build_diff_lines({{" a", "-b", "-c", "+B", " d"}, {}, {"+x"}});
  EXPECT_EQ(gutters(lines), (std::vector<std::string>{" 1  ", " 2 -", " 3 -", " 2 +", " 3  ", "", "", " 1 +"}));
  EXPECT_EQ(lines[5], (DiffLine{"", {{"...", DiffChange::Unchanged}}, true, DiffLineKind::Context}));
  EXPECT_EQ(lines[6], lines[5]);
  std::vector<std::string> ten(9, " x");
  ten.push_back("+y");
  const auto wide = build_diff_lines({ten});
  EXPECT_EQ(wide[8].gutter, "  9  ");
  EXPECT_EQ(wide[9].gutter, " 10 +");
}

TEST(StructuredDiff, StylesLinesWithTheThemeBackgrounds) {
  ThemeGuard dark(0);
  messages::NodeStyles styles;
  // Muted gets a colour of its own so that the comparisons below can tell it from a default style.
  styles.muted = term::fg(term::Color::rgb(80, 80, 80));
  const auto text = render_diff_lines(build_diff_lines({{"+", " ctx"}}), styles);
  ASSERT_EQ(text.lines.size(), 2u);
  const term::Color added = term::Color::rgb(34, 92, 43);
  const auto& add = text.lines[0].spans;
  ASSERT_EQ(add.size(), 3u);
  EXPECT_EQ(add[0].content, " 1 +");
  EXPECT_EQ(add[0].style, styles.muted);
  // A line with empty text still gets a text span, and the trailing space gives the background a
  // cell to show in.
  EXPECT_EQ(add[1].content, "");
  EXPECT_EQ(add[1].style, term::bg(added));
  EXPECT_EQ(add[2].content, " ");
  EXPECT_EQ(add[2].style, term::bg(added));
  const auto& ctx = text.lines[1].spans;
  ASSERT_EQ(ctx.size(), 2u);  // no trailing space on a context line
  EXPECT_EQ(ctx[1].style, styles.muted);
  EXPECT_FALSE(text.lines[0].style.fg || text.lines[0].style.bg || text.lines[0].alignment);
}

TEST(StructuredDiff, WordSegmentsTakeTheStrongerBackgroundAndThemesSwitchColours) {
  messages::NodeStyles styles;
  const std::vector<DiffLine> lines = {
      {"", {{"keep", DiffChange::Unchanged}, {"gone", DiffChange::Removed}}, false, DiffLineKind::RemovedWordDiff}};
  struct Case {
    std::uint8_t theme;
    term::Color line, word;
  };
  const Case cases[] = {
      {0, term::Color::rgb(105, 72, 77), term::Color::rgb(179, 89, 107)},
      {4, term::Color(term::Color::Kind::Red), term::Color(term::Color::Kind::LightRed)},
      {5, term::Color(term::Color::Kind::Red), term::Color(term::Color::Kind::LightRed)},
      {9, term::Color::rgb(105, 72, 77), term::Color::rgb(179, 89, 107)},  // unknown index reads as dark
  };
  for (const Case& c : cases) {
    // Made anew in each pass, so every case starts from Dark.
    ThemeGuard guard(c.theme);
    const auto text = render_diff_lines(lines, styles);
    const auto& spans = text.lines[0].spans;
    // The empty gutter adds no span: the three are the two segments and the trailing space.
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].style, term::bg(c.line)) << int(c.theme);
    EXPECT_EQ(spans[1].style, term::bg(c.word)) << int(c.theme);
    EXPECT_EQ(spans[2].style, term::bg(c.line)) << int(c.theme);
  }
}

TEST(StructuredDiff, ThemeDiffColorsFollowTheActiveTheme) {
  using K = term::Color::Kind;
  {
    // The inner scope ends this guard before the next one sets its index; otherwise both would be
    // alive together.
    ThemeGuard light_ansi(4);
    const messages::RowStyles s = theme_diff_colors();
    EXPECT_EQ(s.plain, term::Style{});
    EXPECT_EQ(s.dim, term::fg(term::Color(K::DarkGray)));
    EXPECT_EQ(s.error, term::fg(term::Color(K::Red)).bold());
    EXPECT_EQ(s.warning, term::fg(term::Color(K::Yellow)));
    EXPECT_EQ(s.accent, term::fg(term::Color(K::Blue)));
  }
  ThemeGuard out_of_range(200);
  EXPECT_EQ(theme_diff_colors().dim, term::fg(term::Color::rgb(153, 153, 153)));
}

}  // namespace
}  // namespace tavik::structureddiff::fallback
