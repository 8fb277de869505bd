// Pasting an image into the composer: the chip goes in at the cursor with nothing after it, the
// image is kept aside under the chip's number, and the numbers never wrap.

#include "tui/input/composer_edit.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tavik::tui::input {
namespace {

// Gives the image a type and a name that differ from the fallbacks, "image/png" and "Pasted
// image", so the second test can tell kept values from filled-in ones.
PastedImage image(std::string data, std::optional<std::string> hash = std::nullopt) {
  PastedImage out;
  out.data = std::move(data);
  out.media_type = "image/jpeg";
  out.file_name = "shot.jpg";
  out.content_hash = std::move(hash);
  return out;
}

TEST(PasteImage, ChipsGoInAtTheCursorWithNothingAfterThem) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t cursor;
    std::uint32_t next_id;
    int pastes;
    std::string text_after;
    std::size_t cursor_after;
    std::uint32_t next_id_after;
  };
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Case> cases = {
      {"two pastes on an empty composer sit side by side", "", 0, 1, 2, "[Image #1][Image #2]", 20, 3},
      {"between two words", "see  now", 4, 5, 1, "see [Image #5] now", 14, 6},
      {"a cursor past the end counts as the end", "ab", 99, 1, 1, "ab[Image #1]", 12, 2},
      {"the last number is used and kept", "", 0, kLast, 2,
       "[Image #" + std::to_string(kLast) + "][Image #" + std::to_string(kLast) + "]", 38, kLast},
  };
  for (const Case& c : cases) {
    ComposerState composer;
    composer.text = c.text;
    composer.cursor = c.cursor;
    composer.next_paste_id = c.next_id;
    // The same data is pasted each time, yet each paste must add its own entry: equal images are
    // not merged.
    for (int i = 0; i < c.pastes; ++i) paste_image(composer, image("ZGF0YQ=="));
    EXPECT_EQ(composer.text, c.text_after) << c.name;
    // The cursor ends right behind the last chip. "[Image #5]" is 10 bytes, so 4 becomes 14; a
    // cursor of 99 in "ab" first drops to 2 and ends at 12. With the largest number, 4294967295, a
    // chip is 19 bytes and two of them make 38.
    EXPECT_EQ(composer.cursor, c.cursor_after) << c.name;
    // At the largest value the counter stays put instead of going to 0, so both chips in that case
    // carry the same number.
    EXPECT_EQ(composer.next_paste_id, c.next_id_after) << c.name;
    // Has to stop the test on failure, because front() on an empty vector is undefined.
    ASSERT_EQ(composer.pasted_contents.size(), static_cast<std::size_t>(c.pastes)) << c.name;
    EXPECT_EQ(composer.pasted_contents.front().id, c.next_id) << c.name;
  }
}

TEST(PasteImage, TheStoredImageKeepsItsTypeNameAndContentHash) {
  ComposerState composer;
  paste_image(composer, image("ZGF0YQ==", "3f2a"));
  PastedImage plain;
  plain.data = "eHl6";
  paste_image(composer, plain);
  ASSERT_EQ(composer.pasted_contents.size(), 2u);
  // The references point into the vector, so no further paste may come between here and the last
  // check: growth could move the entries.
  const protocol::StoredPastedContent& first = composer.pasted_contents[0];
  EXPECT_EQ(first.type, "image");
  EXPECT_EQ(first.content, "ZGF0YQ==");
  EXPECT_EQ(first.media_type, "image/jpeg");
  EXPECT_EQ(first.filename, "shot.jpg");
  EXPECT_EQ(first.content_hash, "3f2a");
  const protocol::StoredPastedContent& second = composer.pasted_contents[1];
  EXPECT_EQ(second.media_type, "image/png");
  EXPECT_EQ(second.filename, "Pasted image");
  EXPECT_EQ(second.content_hash, std::nullopt);
  EXPECT_EQ(second.id, 2u);
}

}  // namespace
}  // namespace tavik::tui::input
