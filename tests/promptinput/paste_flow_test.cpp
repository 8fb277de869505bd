#include "promptinput/paste_flow.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput {
namespace {

TEST(PasteFlow, PastedTextIsCleanedOfEscapesAndTabs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"a\x1b[31mred\x1b[0m", "ared"},
      {"cut\x1b[12", "cut"},
      {"lone\x1b"
       "x",
       "lonex"},
      {"end\x1b", "end"},
      {"a\r\nb", "a\n\nb"},
      {"\tx", "    x"},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(sanitize_pasted_text(raw), clean) << raw;
  EXPECT_EQ(count_line_breaks(""), 0u);
  EXPECT_EQ(count_line_breaks("a\r\nb\rc\nd\n"), 4u);
}

TEST(PasteFlow, LongOrManyLinePastesBecomeChips) {
  struct Case {
    const char* name;
    std::string raw;
    std::string composer;
    std::size_t cursor;
    std::string text;
    std::size_t new_cursor;
    bool chip;
    bool bash;
  };
  const std::string k1000(1000, 'x');
  const std::vector<Case> cases = {
      {"short paste at the cursor", "mid", "ab", 1, "amidb", 4, false, false},
      {"exactly 1000 bytes and three breaks stays", std::string(997, 'y') + "\n\n\n", "", 0,
       std::string(997, 'y') + "\n\n\n", 1000, false, false},
      {"1001 bytes make a chip", k1000 + "z", "", 0, "[Pasted text #3]", 16, true, false},
      {"four breaks make a chip", "1\n2\n3\n4\n5", "see ", 4, "see [Pasted text #3 +4 lines]", 29, true, false},
      {"one-line !command into an empty composer", "!git status", "", 0, "git status", 10, false, true},
      {"!command into a non-empty composer is text", "!ls", "x", 1, "x!ls", 4, false, false},
  };
  for (const auto& c : cases) {
    std::vector<protocol::StoredPastedContent> contents;
    const PasteResult r = insert_text_paste(c.raw, c.composer, contents, c.cursor, 3);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.cursor, c.new_cursor) << c.name;
    EXPECT_EQ(r.switch_to_bash, c.bash) << c.name;
    EXPECT_EQ(contents.size(), c.chip ? 1u : 0u) << c.name;
    EXPECT_EQ(r.next_paste_id, c.chip ? 4u : 3u) << c.name;
    if (c.chip) {
      EXPECT_EQ(contents[0].id, 3u);
      EXPECT_EQ(contents[0].type, "text");
      EXPECT_EQ(contents[0].content, sanitize_pasted_text(c.raw)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavik::promptinput
