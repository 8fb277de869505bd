/*
 * Checks that text is cut into numbered lines and that each is parsed alone, so a broken line
 * leaves the others readable.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavik::json {
namespace {

TEST(JsonLines, SplitAndParseEachLineOnItsOwn) {
  const auto lines = split_lines("a\r\nb\n\nc");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[1].text, "b");
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].number, 4u);
  EXPECT_EQ(lines[3].text, "c");
  EXPECT_EQ(split_lines("x\n").size(), 1u);
  EXPECT_TRUE(split_lines("").empty());

  const auto parsed = parse_lines("{\"a\":1}\n{broken\n\n  \n[2]\r\n");
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].number, 1u);
  EXPECT_TRUE(parsed[0].value.ok());
  EXPECT_EQ(parsed[1].number, 2u);
  ASSERT_FALSE(parsed[1].value.ok());
  EXPECT_EQ(parsed[1].value.error().message(), "key must be a string at line 1 column 2");
  EXPECT_EQ(parsed[2].number, 5u);
  EXPECT_EQ(*parsed[2].value, Value::array({2}));
}

}  // namespace
}  // namespace tavik::json
