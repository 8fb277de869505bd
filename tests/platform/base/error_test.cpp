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

// The reason rides beside the message for a caller with words of its own: it adds nothing to
// what is shown, and an error put around it has its own message as its reason.
TEST(Error, AReasonIsReadBesideTheMessageAndNeverShown) {
  const Error read("failed to read /a: b: Is a directory (os error 21)", "Is a directory (os error 21)");
  EXPECT_EQ(read.message(), "failed to read /a: b: Is a directory (os error 21)");
  EXPECT_EQ(read.reason(), "Is a directory (os error 21)");
  EXPECT_EQ(read.debug_string(), read.message());

  const Error outer = read.context("failed to load /a: b");
  EXPECT_EQ(outer.reason(), "failed to load /a: b");
  EXPECT_EQ(outer.causes(), std::vector<std::string>{read.message()});
  EXPECT_EQ(Error("plain").reason(), "plain");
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
