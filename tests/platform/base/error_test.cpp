#include <gtest/gtest.h>

#include "platform/base/error.hpp"

namespace tavik {
namespace {

TEST(Error, DebugStringListsCausesOutermostFirst) {
  Error root("No such file or directory (os error 2)");
  EXPECT_EQ(root.debug_string(), "No such file or directory (os error 2)");

  Error one = root.context("failed to enter --cwd /tmp/missing");
  EXPECT_EQ(one.debug_string(),
            "failed to enter --cwd /tmp/missing\n\nCaused by:\n    No such file or directory (os error 2)");

  Error two = one.context("start-up failed");
  EXPECT_EQ(two.causes(),
            (std::vector<std::string>{"failed to enter --cwd /tmp/missing", "No such file or directory (os error 2)"}));
  EXPECT_EQ(two.debug_string(),
            "start-up failed\n\nCaused by:\n    0: failed to enter --cwd /tmp/missing\n"
            "    1: No such file or directory (os error 2)");
}

TEST(Result, CarriesValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error("boom");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "boom");
  EXPECT_EQ(bad.value_or(3), 3);
  Status s;
  EXPECT_TRUE(s.ok());
  Status f = Error("nope");
  EXPECT_EQ(f.error().message(), "nope");
}

}  // namespace
}  // namespace tavik
