#include "tools-shell/fallback_session_id.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace tavik::tools_shell;

TEST(FallbackSessionId, ProcessIdAndNanosecondsFixedForTheProcess) {
  const std::string& first = fallback_session_id();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, std::regex("sess-([0-9]+)-([1-9][0-9]*)"))) << first;
  EXPECT_EQ(match[1].str(), std::to_string(::getpid()));
  EXPECT_GE(match[2].str().size(), 19u);  // nanoseconds since 1970, well past 2001
  usleep(1000);
  EXPECT_EQ(fallback_session_id(), first);
}

TEST(FallbackSessionId, CountsBeyondSixtyFourBits) {
  unsigned __int128 big = static_cast<unsigned __int128>(1) << 64;
  EXPECT_EQ(format_fallback_session_id(7, big), "sess-7-18446744073709551616");
  EXPECT_EQ(format_fallback_session_id(7, 0), "sess-7-0");
}

}  // namespace
