/*
 * Table test of is_ascii_digits, which accepts one or more of 0 to 9 and nothing else, so signs,
 * blanks and empty text fail.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "platform/text/decimal.hpp"

namespace tavik::text {
namespace {

TEST(Decimal, AsciiDigitsAreDigitsOnlyAndAtLeastOne) {
  struct Row {
    const char* name;
    std::string_view text;
    bool digits;
  };
  // The length 3 matters in the NUL row: without it the view would end at the NUL and hold just
  // "1", which passes.
  const Row rows[] = {
      {"one digit", "7", true},
      {"leading zeros", "0012", true},
      {"empty", "", false},
      {"plus sign", "+1", false},
      {"minus sign", "-1", false},
      {"trailing blank", "1 ", false},
      {"letter", "12a", false},
      {"another script's digit", "\u0661", false},
      {"NUL inside", std::string_view("1\0" "2", 3), false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_ascii_digits(row.text), row.digits) << row.name;
}

}  // namespace
}  // namespace tavik::text
