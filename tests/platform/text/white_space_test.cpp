#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::text {
namespace {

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

TEST(Lines, SplitDropsCarriageReturnsBeforeLineFeedsAndNoFinalEmptyLine) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("\n"), V{""});
  EXPECT_EQ(split_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb\r"), (V{"a", "", "b\r"}));
  EXPECT_EQ(split_lines("a\r\r\n"), V{"a\r"});
}

}  // namespace
}  // namespace tavik::text
