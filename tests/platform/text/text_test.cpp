#include "platform/text/control_escape.hpp"
#include "platform/text/compact_count.hpp"
#include "platform/text/leading_word.hpp"
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::text {
namespace {

TEST(Utf8, LossyDecodeReplacesEachMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one subpart, one replacement.
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      // Truncated four-byte sequence at the end.
      {"ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
      // Overlong encodings: C0 is never a lead byte, so each byte is its own subpart.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // E0 80: the second byte is out of E0's range, so E0 alone and 80 alone.
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Surrogate U+D800 (ED A0 80) is three subparts.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Stray continuation bytes each count.
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A lead byte interrupted by a new lead: the new one still decodes.
      {"\xE2\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},
      {"\xF5", "\xEF\xBF\xBD"},
      {"0123456789abcdef\xFF", "0123456789abcdef\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    // Counting and cutting agree with the repaired text.
    EXPECT_EQ(scalar_count(c.in), scalar_count(c.out)) << c.in;
  }
}

TEST(Utf8, EncodeRoundTripsThroughDecode) {
  for (char32_t c : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    append_utf8(s, c);
    const DecodedScalar d = decode_at(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.scalar, c);
    EXPECT_EQ(d.length, s.size());
  }
  std::string s;
  append_utf8(s, 0xD800);
  EXPECT_EQ(s, "\xEF\xBF\xBD");
}

TEST(Utf8, CutsNeverSplitAScalar) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z: bytes 0,1,3,6,10
  EXPECT_EQ(truncate_bytes(s, 100), s);
  EXPECT_EQ(truncate_bytes(s, 0), "");
  EXPECT_EQ(truncate_bytes(s, 2), "a");
  EXPECT_EQ(truncate_bytes(s, 3), "a\xC3\xA9");
  EXPECT_EQ(truncate_bytes(s, 9), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(truncate_bytes(s, 10), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_bytes_front(s, 5), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(truncate_bytes_front(s, 4), "z");

  EXPECT_EQ(floor_char_boundary(s, 8), 6u);
  EXPECT_EQ(ceil_char_boundary(s, 8), 10u);
  EXPECT_EQ(prev_char_boundary(s, 10), 6u);
  EXPECT_EQ(next_char_boundary(s, 6), 10u);
  EXPECT_EQ(next_char_boundary(s, 11), 11u);
  EXPECT_EQ(prev_char_boundary(s, 0), 0u);

  EXPECT_EQ(scalar_count(s), 5u);
  EXPECT_EQ(take_scalars(s, 3), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(take_scalars(s, 99), s);
  EXPECT_EQ(scalar_offset(s, 4), 10u);

  // Invalid bytes: a stray continuation is its own boundary, a truncated sequence is one unit.
  const std::string bad = "\x80\xE2\x82x";
  EXPECT_TRUE(is_char_boundary(bad, 1));
  EXPECT_FALSE(is_char_boundary(bad, 2));
  EXPECT_TRUE(is_char_boundary(bad, 3));
  EXPECT_EQ(truncate_bytes(bad, 2), "\x80");
}

TEST(Utf8, TrimUsesEveryWhiteSpaceCodePoint) {
  const std::string ws =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
      "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim(ws + "x y" + ws), "x y");
  EXPECT_EQ(trim_start(ws + "x "), "x ");
  EXPECT_EQ(trim_end(" x" + ws), " x");
  EXPECT_TRUE(is_blank(ws));
  // Zero width space and BOM are not White_Space.
  EXPECT_EQ(trim("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  // Invalid bytes stop the trim rather than vanish.
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_EQ(trim(""), "");
  // Words lie between runs of any of them; an invalid byte belongs to a word.
  EXPECT_EQ(split_white_space(ws + "a" + ws +
                              "b\xFF\xE2\x80\x8B"
                              "c  d" +
                              ws),
            (std::vector<std::string_view>{"a",
                                           "b\xFF\xE2\x80\x8B"
                                           "c",
                                           "d"}));
  EXPECT_TRUE(split_white_space(ws).empty());
  EXPECT_TRUE(split_white_space("").empty());
  EXPECT_EQ(collapse_white_space(ws + "a \n\t b" + ws), "a b");
}

TEST(AsciiCase, OnlyTheAsciiCapitalsChangeAndEveryOtherByteStays) {
  // A dotted capital I, an accented capital and bytes that are not UTF-8 pass through untouched,
  // so a lowered keyword never compares equal to a look-alike under some locale.
  EXPECT_EQ(ascii_lower("XHigh-Effort_9 \xC4\xB0 \xC3\x89 \xFF@[`{"), "xhigh-effort_9 \xC4\xB0 \xC3\x89 \xFF@[`{");
  EXPECT_EQ(ascii_lower(""), "");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
}

TEST(Utf8, DebugQuotedEscapesWhatDoesNotPrint) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain 'single'", "\"plain 'single'\""},
      {"a\"b\\c\t\r\n", "\"a\\\"b\\\\c\\t\\r\\n\""},
      {std::string("\0\x1b\x7f", 3), "\"\\0\\u{1b}\\u{7f}\""},
      {"e\xCC\x81", "\"e\\u{301}\""},                                   // combining mark
      {"\xC2\xA0\xC2\xAD\xE2\x80\x8B", "\"\\u{a0}\\u{ad}\\u{200b}\""},  // separators, format
      {"\xEE\x80\x80", "\"\\u{e000}\""},                                // private use
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
       "\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\""},
      {"a\xFF\xE2\x82z", "\"a\\xFF\\xE2\\x82z\""},  // bytes that are not UTF-8, as in a path
      // Marks that extend (U+FF9E) are escaped; spacing marks (U+0903) and skin tones print.
      {"\xEF\xBE\x9E\xE0\xA4\x83\xE2\x80\xA8'", "\"\\u{ff9e}\xE0\xA4\x83\\u{2028}'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

TEST(DebugForm, EscapeControlsLeavesOnlyPrintableTextForATerminalLine) {
  struct Case {
    const char* name;
    std::string in;
    bool keep_line_feeds;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain text stays", "job-1 caf\xC3\xA9 \xE4\xB8\xAD", false, "job-1 caf\xC3\xA9 \xE4\xB8\xAD"},
      {"escape sequence", "a\x1b[31mb\x07", false, "a\\u{1b}[31mb\\u{7}"},
      {"nul and del", std::string("x\0y\x7f", 4), false, "x\\u{0}y\\u{7f}"},
      {"8-bit CSI as a character", "\xC2\x9B" "2J", false, "\\u{9b}2J"},
      {"8-bit CSI as a raw byte", "\x9B" "2J", false, "\\x9B2J"},
      {"line feed escaped", "a\nb\rc", false, "a\\u{a}b\\u{d}c"},
      {"line feed kept when asked", "a\nb\rc", true, "a\nb\\u{d}c"},
      {"tab", "a\tb", false, "a\\u{9}b"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in, c.keep_line_feeds), c.out) << c.name;
}

TEST(Lines, SplitDropsCarriageReturnsBeforeLineFeedsAndNoFinalEmptyLine) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("\n"), V{""});
  EXPECT_EQ(split_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb\r"), (V{"a", "", "b\r"}));
  EXPECT_EQ(split_lines("a\r\r\n"), V{"a\r"});
}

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
    std::size_t sum = 0;
    for (const Grapheme& g : Graphemes(c.text)) sum += g.width;
    EXPECT_EQ(sum, c.width) << c.text;
  }
  EXPECT_EQ(scalar_width(U'\u0301'), 0);
  EXPECT_EQ(scalar_width(U'\u4E00'), 2);
  EXPECT_EQ(scalar_width(U'\u0085'), 0);
}

TEST(Graphemes, SegmentsWithOffsetsAndWidths) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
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
  const std::string s =
      "ab\xE4\xB8\xAD"
      "c";
  EXPECT_EQ(truncate_width(s, 3), "ab");
  EXPECT_EQ(truncate_width(s, 4), "ab\xE4\xB8\xAD");
  EXPECT_EQ(truncate_width(s, 100), s);
  EXPECT_EQ(truncate_width("e\xCC\x81x", 1), "e\xCC\x81");
}

}  // namespace
}  // namespace tavik::text

namespace tavik::text {
namespace {

TEST(LeadingWord, EndsAtTheFirstWhiteSpaceOfAnyKind) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view word;
  };
  const Case cases[] = {
      {"ascii space", "model list", "model"},
      {"tab", "model\tlist", "model"},
      {"no-break space", "model\xC2\xA0list", "model"},
      {"line break", "model\nlist", "model"},
      {"whole text", "compact", "compact"},
      {"non-ascii word", "r\xC3\xA9sum\xC3\xA9 x", "r\xC3\xA9sum\xC3\xA9"},
      {"leading space", " model", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_word(c.in), c.word) << c.name;
}

TEST(CompactCount, OneDecimalFromAThousandOnAndNoStepBeyondMillions) {
  const std::vector<std::pair<std::uint64_t, std::string>> counts = {
      {0, "0"},          {999, "999"},      {1000, "1.0k"},
      {1500, "1.5k"},    {12345, "12.3k"},  {999999, "1000.0k"},
      {1000000, "1.0M"}, {2500000, "2.5M"}, {4294967295, "4295.0M"}};
  for (const auto& [n, text] : counts) EXPECT_EQ(format_compact_count(n), text) << n;
}

}  // namespace
}  // namespace tavik::text
