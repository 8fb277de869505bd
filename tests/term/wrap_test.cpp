#include "term/wrap.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "grid.hpp"
#include "term/paragraph.hpp"

namespace tavik::term {
namespace {

std::vector<std::string> wrap_rows(const std::string& s, std::uint16_t width) {
  Line line(s);
  LineClusters lc(line.spans);
  std::vector<std::string> out;
  for (const auto& row : wrap_line(lc, width)) {
    std::string r;
    for (std::uint32_t k : row) r += lc.symbol(lc.clusters[k]);
    out.push_back(r);
  }
  return out;
}

TEST(WrappedRowCount, Table) {
  const struct {
    std::string text;
    std::uint16_t width;
    std::uint16_t rows;
  } cases[] = {
      {"anything", 0, 0},
      {"", 10, 1},
      {"abcde fghij", 11, 1},
      {"abcde fghij", 10, 2},
      {"abcde fghij", 5, 2},
      {"abcde fghij", 4, 4},
      {"abcdefghij", 3, 4},
      {"      ", 3, 2},
      {"世", 1, 1},
      {"a\nb", 1, 2},
      {"a\nb", 80, 2},
      {"a\n", 5, 1},
      {"a\r\nb", 5, 2},
      {"\n", 5, 1},
      {"\n\n", 5, 2},
      {"a\n\nb", 5, 3},
      {"\x1b[31m", 5, 1},                // nothing left after sanitizing
      {"\x1b[31mabc\x1b[0m def", 7, 1},  // escapes take no room
      {"ab世", 3, 2},                    // a wide character never overhangs the row
      {"世界你好", 5, 2},
      {"👩‍💻👩‍💻", 2, 2},  // ZWJ sequences are one wide cluster each
      {"e\u0301e\u0301e\u0301", 2, 2},   // combining marks take no column
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapped_row_count(Line(c.text).spans, c.width), c.rows) << '"' << c.text << "\" at " << c.width;
  }
  EXPECT_EQ(wrapped_row_count(std::vector<Span>{}, 10), 1);
  EXPECT_EQ(wrapped_row_count(std::vector<Span>{Span(""), Span("")}, 10), 1);
}

TEST(WrapLine, RowsAsDrawn) {
  const struct {
    std::string text;
    std::uint16_t width;
    std::vector<std::string> rows;
  } cases[] = {
      {"abcde fghij", 5, {"abcde", "fghij"}},
      {"abcde fghij", 10, {"abcde", "fghij"}},
      {"abcde fghij", 4, {"abcd", "e", "fghi", "j"}},
      {"abcdefghij", 3, {"abc", "def", "ghi", "j"}},
      {"      ", 3, {"   ", "  "}},
      {"  indented text", 9, {"  indente", "d text"}},  // a word that overflows with its leading blanks is broken
      {"  indented", 20, {"  indented"}},
      {"abc\u00A0def", 4, {"abc\u00A0", "def"}},  // no-break space holds the word together
      {"abc def", 4, {"abc", "def"}},
      {"abc\u200Bdef", 4, {"abc", "def"}},  // zero-width space is a break
      {"ab世", 3, {"ab", "世"}},
      {"世界你好", 5, {"世界", "你好"}},
      {"a\tb", 10, {"a   b"}},
      {"🇫🇷🇩🇪 ok", 4, {"🇫🇷🇩🇪", "ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_rows(c.text, c.width), c.rows) << '"' << c.text << "\" at " << c.width;
  }
}

// The count must promise exactly the rows the paragraph draws, or callers reserve the wrong
// space. Random lines over a small alphabet that mixes every kind of cluster.
TEST(WrapLine, CountAgreesWithDrawnRows) {
  const std::vector<std::string> alphabet = {"a",      "b",  "c",           " ",       " ",      "  ",
                                             "\t",     "世", "👩‍💻", "e\u0301", "\u00A0", "\u200B",
                                             "\u3000", "\n", "\x1b[1m",     "🇫🇷"};
  std::mt19937 rng(7);
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<Span> spans;
    int nspans = 1 + int(rng() % 3);
    for (int s = 0; s < nspans; ++s) {
      std::string content;
      int len = int(rng() % 14);
      for (int k = 0; k < len; ++k) content += alphabet[rng() % alphabet.size()];
      spans.emplace_back(content);
    }
    std::uint16_t width = std::uint16_t(1 + rng() % 9);
    LineClusters lc(spans);
    auto rows = wrap_line(lc, width);
    ASSERT_EQ(rows.size(), wrapped_row_count(spans, width))
        << "width " << width << " text " << Line(spans).spans[0].content;
    for (const auto& row : rows) {
      std::size_t w = 0;
      for (std::uint32_t k : row) w += lc.clusters[k].width;
      if (w > width) {
        std::string all;
        for (const auto& c : lc.clusters) all += "[" + std::string(lc.symbol(c)) + "]";
        FAIL() << "row wider than " << width << ": " << all;
      }
    }
    // And the paragraph fills exactly that many rows (the last one may be blank only when the
    // line ends in whitespace that was dropped at a break).
    Paragraph p{Text(Line(spans))};
    p.wrap();
    EXPECT_EQ(p.line_count(width), rows.size());
  }
}

}  // namespace
}  // namespace tavik::term
