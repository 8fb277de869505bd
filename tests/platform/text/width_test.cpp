/*
 * Checks how many columns UTF-8 text takes and how it splits into grapheme clusters. The first
 * test wants display_width and the sum over a Graphemes walk to agree on the same string, so the
 * two cannot drift apart. The second wants the clusters to tile the string by byte offset, and the
 * third wants a cut to a given width to land on a cluster border.
 */
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::text {
namespace {

TEST(Width, ScalarsAndGraphemes) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"hello", 5},
      {"\t\x1b\x7f", 0},                                                                // control characters
      {"e\xCC\x81", 1},                                                                 // e + combining acute
      {"\xE4\xB8\xAD\xE6\x96\x87", 4},                                                  // two CJK ideographs
      {"\xEF\xBC\xA1", 2},                                                              // fullwidth A
      {"\xF0\x9F\x98\x80", 2},                                                          // grinning face
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2},                                          // thumbs up + skin tone
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 2},  // family ZWJ
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},                                                  // heart + VS16
      {"\xE2\x9D\xA4", 1},                                                              // heart, text presentation
      {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", 2},                                          // flag
      {"\xE2\x80\x8B", 0},                                                              // zero width space
      {"\xFF", 1},                                                                      // replacement character
      {"a\r\nb", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.text), c.width) << c.text;
    // The cluster walk must reach the same total as the direct call: "a\r\nb" is 1 + 0 + 1 = 2,
    // with the line break as one cluster of no width.
    std::size_t sum = 0;
    for (const Grapheme& g : Graphemes(c.text)) sum += g.width;
    EXPECT_EQ(sum, c.width) << c.text;
  }
  EXPECT_EQ(scalar_width(U'\u0301'), 0);
  EXPECT_EQ(scalar_width(U'\u4E00'), 2);
  EXPECT_EQ(scalar_width(U'\u0085'), 0);
}

TEST(Graphemes, SegmentsWithOffsetsAndWidths) {
  // Man, joiner, woman: 4 + 3 + 4 = 11 bytes that must stay one cluster, since the joiner binds
  // its neighbours.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
  // The string ends in three regional indicators. They pair from the left, so the first two make a
  // flag of width 2 and the third is left alone with width 1.
  const std::string s = "a" + std::string("e\xCC\x81") + "\r\n" + family + "\xE4\xB8\xAD" +
                        "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8" + "\xF0\x9F\x87\xBA";
  const std::vector<Grapheme> gs = graphemes(s);
  struct Expect {
    std::string text;
    std::size_t width;
  };
  const std::vector<Expect> expected = {
      {"a", 1},
      {"e\xCC\x81", 1},
      {"\r\n", 0},
      {family, 2},
      {"\xE4\xB8\xAD", 2},
      {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", 2},
      {"\xF0\x9F\x87\xBA", 1},
  };
  ASSERT_EQ(gs.size(), expected.size());
  // Each cluster must start where the one before it ended: 0, 1, 4, 6, 17, 20 and 28 here, with
  // the last ending at 32, the size of the string. A gap or an overlap fails at the first wrong
  // index.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < gs.size(); ++i) {
    EXPECT_EQ(gs[i].text, expected[i].text) << i;
    EXPECT_EQ(gs[i].width, expected[i].width) << i;
    EXPECT_EQ(gs[i].offset, offset) << i;
    offset = gs[i].end();
  }
  EXPECT_EQ(offset, s.size());
  EXPECT_EQ(grapheme_length_at(s, 1), 3u);
  EXPECT_EQ(grapheme_length_at(s, s.size()), 0u);
  EXPECT_TRUE(graphemes("").empty());
}

TEST(Graphemes, TruncateWidthKeepsWholeClusters) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "c" would
  // be read as part of \xAD.
  const std::string s =
      "ab\xE4\xB8\xAD"
      "c";
  // The ideograph needs columns 3 and 4, so a limit of 3 leaves column 3 unused instead of cutting
  // the character.
  EXPECT_EQ(truncate_width(s, 3), "ab");
  EXPECT_EQ(truncate_width(s, 4), "ab\xE4\xB8\xAD");
  EXPECT_EQ(truncate_width(s, 100), s);
  // The accent has no width, so it still fits once the "e" has used the one column.
  EXPECT_EQ(truncate_width("e\xCC\x81x", 1), "e\xCC\x81");
}

}  // namespace
}  // namespace tavik::text

namespace tavik::text {
namespace {

}  // namespace
}  // namespace tavik::text
