/*
 * Pins down how chips such as [Image #2] are found in prompt text and how queued prompts are
 * shortened for display. A match carries the whole label, its offset and its number; spans give
 * such places as start and end pairs. The preview turns each queued text into one row under a
 * header that counts them.
 */
#include "promptinput/prompt_surface.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput {
namespace {

struct ChipCase {
  const char* name;
  std::string text;
  std::vector<PlaceholderMatch> expected;
};

// A number must lie between 1 and 4294967295, the largest that fits 32 bits, or there is no match.
// A label runs to the next closing bracket, so an unclosed chip can take in the one after it; both
// are then reported and end at the same bracket.
TEST(PromptSurface, FindsChipsWithTheirNumbersAndWholeLabels) {
  const std::vector<ChipCase> cases = {
      {"text chip with line count", "a [Pasted text #3 +12 lines] b", {{"[Pasted text #3 +12 lines]", 2, 3}}},
      {"no digit", "[Pasted text #]", {}},
      {"non-digit", "[Pasted text #x]", {}},
      {"too large for 32 bits", "[Image #4294967296]", {}},
      {"zero", "[Image #0]", {}},
      {"largest number", "[Image #4294967295]", {{"[Image #4294967295]", 0, 4294967295u}}},
      {"no closing bracket", "[Image #4 and more", {}},
      {"truncated chip", "x[...Truncated text #7]", {{"[...Truncated text #7]", 1, 7}}},
      {"overlapping matches reported as they are",
       "[Pasted text #1 and then [Image #2]",
       {{"[Pasted text #1 and then [Image #2]", 0, 1}, {"[Image #2]", 25, 2}}},
      {"ordered by position, not by opening",
       "[Image #1] [Pasted text #2]",
       {{"[Image #1]", 0, 1}, {"[Pasted text #2]", 11, 2}}},
      {"label runs over a line break", "[Pasted text #5\nx]", {{"[Pasted text #5\nx]", 0, 5}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expand_placeholders(c.text), c.expected) << c.name;
  }
}

TEST(PromptSurface, SpansAreHalfOpenByteRanges) {
  const auto spans = placeholder_spans("ab [Image #12] c");
  ASSERT_EQ(spans.size(), 1u);
  // The label starts after the 3 characters of "ab " and is 11 long, so the end is 3 + 11 = 14,
  // one past the bracket.
  EXPECT_EQ(spans[0], (std::pair<std::size_t, std::size_t>{3, 14}));
}

TEST(PromptSurface, QueuedPreviewShowsFirstLinesCutToTheLimit) {
  // No texts give no preview at all, not a header that counts zero.
  EXPECT_FALSE(surface_lines({}, 0).has_value());

  const std::string sixty(60, 'a');
  const std::string sixty_one(61, 'b');
  // With 0 as the second argument the limit is 60 characters. The ellipsis counts toward it: 61
  // letters become 59 and the ellipsis, while 60 pass whole.
  auto preview = surface_lines({"  first line  \r\nsecond\nthird", sixty, sixty_one, ""}, 0);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->header, "4 queued messages");
  ASSERT_EQ(preview->rows.size(), 4u);
  EXPECT_EQ(preview->rows[0].text, "first line");
  EXPECT_EQ(preview->rows[1].text, sixty);
  EXPECT_EQ(preview->rows[2].text, std::string(59, 'b') + "\u2026");
  EXPECT_EQ(preview->rows[3].text, "");
  EXPECT_EQ(preview->rows[0].glyph, "\u23BF");

  auto one = surface_lines({"héllo wörld"}, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->header, "1 queued message");
  // A limit of 1 leaves room for the ellipsis alone.
  EXPECT_EQ(one->rows[0].text, "\u2026");

  // Characters, not bytes, are counted.
  auto wide = surface_lines({"ééééé"}, 4);
  EXPECT_EQ(wide->rows[0].text, "ééé\u2026");
}

}  // namespace
}  // namespace tavik::promptinput
