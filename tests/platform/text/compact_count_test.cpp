/*
 * Table test for format_compact_count over plain, thousands and millions forms.
 */
#include "platform/text/compact_count.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::text {
namespace {

TEST(CompactCount, OneDecimalFromAThousandOnAndNoStepBeyondMillions) {
  // The unit is picked before rounding: 999999 is below a million, so 999.999 rounds to "1000.0k",
  // not "1.0M".
  const std::vector<std::pair<std::uint64_t, std::string>> counts = {
      {0, "0"},          {999, "999"},      {1000, "1.0k"},
      {1500, "1.5k"},    {12345, "12.3k"},  {999999, "1000.0k"},
      {1000000, "1.0M"}, {2500000, "2.5M"}, {4294967295, "4295.0M"}};
  for (const auto& [n, text] : counts) EXPECT_EQ(format_compact_count(n), text) << n;
}

}  // namespace
}  // namespace tavik::text
