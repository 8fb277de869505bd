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

}  // namespace
}  // namespace tavik::text
