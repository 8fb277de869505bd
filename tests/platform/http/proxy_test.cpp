/*
 * Checks separately which environment variable supplies the proxy bypass list and how the loopback
 * hosts are appended to a list.
 */
#include "platform/http/proxy.hpp"

#include <gtest/gtest.h>

#include "platform/base/environment.hpp"

namespace tavik::http::detail {
namespace {

TEST(NoProxy, LoopbackIsAlwaysReachedDirectlyAndTheUsersListIsKept) {
  EXPECT_EQ(no_proxy_list(std::nullopt), "localhost,127.0.0.1,::1");
  // An empty list gives the same result as none, so no stray comma comes before the loopback
  // names.
  EXPECT_EQ(no_proxy_list(std::string()), "localhost,127.0.0.1,::1");
  EXPECT_EQ(no_proxy_list(std::string("corp.example,.internal")), "corp.example,.internal,localhost,127.0.0.1,::1");
}

TEST(NoProxy, TheLowerCaseVariableComesFirstAndAnEmptyOneCountsAsUnset) {
  struct Case {
    const char* name;
    std::optional<std::string> lower;
    std::optional<std::string> upper;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"lower only", "a.example", std::nullopt, "a.example"},
      {"upper only", std::nullopt, "b.example", "b.example"},
      {"both: lower wins", "a.example", "b.example", "a.example"},
      {"empty lower: upper", "", "b.example", "b.example"},
  };
  for (const auto& c : cases) {
    // Both names are passed for each row, even where a value is nullopt, so a setting on the
    // machine running the test cannot decide the result.
    env::ScopedOverride o({{"no_proxy", c.lower}, {"NO_PROXY", c.upper}});
    EXPECT_EQ(configured_no_proxy(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavik::http::detail
