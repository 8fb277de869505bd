/*
 * Follows a paste into the composer. The text is cleaned, then either inserted at the cursor or
 * stored as a record with a short label, the chip, in its place. A later piece of the same paste
 * may be added to the last text chip, which changes both the stored content and the label. Images
 * get a record and a label of their own.
 */
#include "promptinput/paste_flow.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput {
namespace {

TEST(PasteFlow, PastedTextIsCleanedOfEscapesAndTabs) {
  // A complete escape sequence disappears whole, one cut off by the end of the text is dropped to
  // the end, and a lone escape loses only itself. Each "\r" becomes its own "\n", so "\r\n" comes
  // out as two.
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
  // Here "\r\n" counts once, as do a lone "\r" and a lone "\n": 1 + 1 + 1 + 1 = 4.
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
  // Both limits are inclusive: 997 + 3 = 1000 bytes with three breaks stays text, while 1001 bytes
  // or a fourth break makes a chip. The label counts breaks, not lines, so five lines read "+4
  // lines". The cursor lands after the label: 4 + 25 = 29. A one-line "!" command loses its mark
  // only when the composer is empty.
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
    // 3 is the id on offer. It is used up only when a chip is made, and then the next id is 4; a
    // plain insertion hands 3 back.
    const PasteResult r = insert_text_paste(c.raw, c.composer, contents, c.cursor, 3);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.cursor, c.new_cursor) << c.name;
    EXPECT_EQ(r.switch_to_bash, c.bash) << c.name;
    EXPECT_EQ(contents.size(), c.chip ? 1u : 0u) << c.name;
    EXPECT_EQ(r.next_paste_id, c.chip ? 4u : 3u) << c.name;
    if (c.chip) {
      EXPECT_EQ(contents[0].id, 3u);
      EXPECT_EQ(contents[0].type, "text");
      // The record keeps the cleaned text in full, since the composer holds nothing but the label.
      EXPECT_EQ(contents[0].content, sanitize_pasted_text(c.raw)) << c.name;
    }
  }
}

// A clipboard image carries no file name and may carry no media type: the record names it
// anyway, and what the paste does give is kept.
TEST(PasteFlow, AnImageRecordFillsWhatThePasteLeftOut) {
  struct Case {
    std::optional<std::string> media_type, filename;
    std::string want_media_type, want_filename;
  };
  // An empty string is treated like a missing value, so both rows get the defaults.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "image/png", "Pasted image"},
      {std::string(), std::string(), "image/png", "Pasted image"},
      {std::string("image/jpeg"), std::string("shot.jpg"), "image/jpeg", "shot.jpg"},
  };
  for (const Case& c : cases) {
    const protocol::StoredPastedContent r = image_paste_record("aGk=", c.media_type, c.filename, 4);
    EXPECT_EQ(r.id, 4u);
    EXPECT_EQ(r.type, "image");
    EXPECT_EQ(r.content, "aGk=");
    EXPECT_EQ(r.media_type, c.want_media_type);
    EXPECT_EQ(r.filename, c.want_filename);
  }
  EXPECT_EQ(image_chip_label(4), "[Image #4]");
}

// A late piece of a paste grows the last text chip only while the composer still ends with it
// (allowing a short stray tail) and the cursor stands at the end.
TEST(PasteFlow, LatePiecesMergeIntoTheLastTextChipOnly) {
  using O = ChipMerge::Outcome;
  auto text_chip = [](std::uint32_t id, std::string content) {
    protocol::StoredPastedContent c;
    c.id = id;
    c.type = "text";
    c.content = std::move(content);
    return c;
  };
  protocol::StoredPastedContent image;
  image.id = 3;
  image.type = "image";
  // The image comes last, yet chip 2 is the one to grow: the search has to pass over records that
  // are not text.
  const std::vector<protocol::StoredPastedContent> chips = {text_chip(1, "old"), text_chip(2, "a\nb"), image};
  struct Case {
    const char* name;
    std::string composer;
    std::optional<std::size_t> cursor;  // none: at the end
    std::vector<protocol::StoredPastedContent> contents;
    O outcome;
    std::string text;
    std::string content;
    std::size_t stray = 0;
  };
  // Chip 2 holds "a\nb", one break, hence "+1 lines". Adding "c\nd\ne" brings two more, and the
  // merged label must read "+3 lines".
  const std::string chip2 = "see [Pasted text #2 +1 lines]";
  // A stray tail moves into the chip between the old content and the new piece, and its size is in
  // bytes: a space and an ellipsis are 1 + 3 = 4, and "Thinking… " is 8 + 3 + 1 = 12. Length alone
  // does not decide, since " and more" is shorter than that and still refused. A composer ending
  // in chip 1 is refused too, because chip 2 is the last text chip.
  const std::vector<Case> cases = {
      {"composer ends with the chip", chip2, std::nullopt, chips, O::Merged, "see [Pasted text #2 +3 lines]",
       "a\nbc\nd\ne"},
      {"a stray ellipsis after the chip joins it", chip2 + " \u2026", std::nullopt, chips, O::Merged,
       "see [Pasted text #2 +3 lines]", "a\nb \u2026c\nd\ne", 4},
      {"a non-ASCII tail joins it", chip2 + "\u00e9\u00e8", std::nullopt, chips, O::Merged,
       "see [Pasted text #2 +3 lines]", "a\nb\u00e9\u00e8c\nd\ne", 4},
      {"\"Thinking…\" left by a spinner joins it", chip2 + "Thinking\u2026 ", std::nullopt, chips, O::Merged,
       "see [Pasted text #2 +3 lines]", "a\nbThinking\u2026 c\nd\ne", 12},
      {"typed words after the chip", chip2 + " and more", std::nullopt, chips, O::PromptTailMismatch, "", ""},
      {"a line break after the chip", chip2 + "\n", std::nullopt, chips, O::PromptTailMismatch, "", ""},
      {"only the last text chip counts", "[Pasted text #1]", std::nullopt, chips, O::PromptTailMismatch, "", ""},
      {"cursor inside the text", chip2, 2, chips, O::CursorNotAtEnd, "", ""},
      {"no text chip at all", "[Image #3]", std::nullopt, {image}, O::NoTextChip, "", ""},
  };
  for (const auto& c : cases) {
    const ChipMerge m =
        merge_into_previous_chip("c\nd\ne", c.composer, c.contents, c.cursor.value_or(c.composer.size()));
    EXPECT_EQ(m.outcome, c.outcome) << c.name << ": " << merge_outcome_name(m.outcome);
    // A refused merge is judged by its outcome alone; the other fields are not checked.
    if (c.outcome != O::Merged) continue;
    EXPECT_EQ(m.chip_id, 2u) << c.name;
    EXPECT_EQ(m.text, c.text) << c.name;
    EXPECT_EQ(m.cursor, m.text.size()) << c.name;
    EXPECT_EQ(m.content, c.content) << c.name;
    EXPECT_EQ(m.stray_tail_bytes, c.stray) << c.name;
  }
}

}  // namespace
}  // namespace tavik::promptinput
