/*
 * Checks that environment lookups answer from the process environment with scoped overrides laid
 * on top. An override lasts as long as its object, and inner ones must end before outer ones so
 * that each puts back what it found.
 */
#include "platform/base/environment.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace tavik::env {
namespace {

TEST(Environment, OverridesNestAndPutBackWhatTheyFound) {
  // May be unset or hold a value from outside; the last check compares with whatever it was.
  const std::optional<std::string> before = get("TAVIK_ENVIRONMENT_TEST");
  {
    ScopedOverride outer("TAVIK_ENVIRONMENT_TEST", "outer");
    EXPECT_EQ(get("TAVIK_ENVIRONMENT_TEST"), "outer");
    {
      // A nullopt entry hides the variable, even one set by the outer override.
      ScopedOverride inner({{"TAVIK_ENVIRONMENT_TEST", std::nullopt}, {"TAVIK_ENVIRONMENT_OTHER", ""}});
      EXPECT_EQ(get("TAVIK_ENVIRONMENT_TEST"), std::nullopt);
      EXPECT_EQ(get("TAVIK_ENVIRONMENT_OTHER"), "");
      EXPECT_EQ(non_empty("TAVIK_ENVIRONMENT_OTHER"), std::nullopt);
    }
    EXPECT_EQ(get("TAVIK_ENVIRONMENT_TEST"), "outer");
    EXPECT_EQ(get("TAVIK_ENVIRONMENT_OTHER"), std::nullopt);
  }
  EXPECT_EQ(get("TAVIK_ENVIRONMENT_TEST"), before);
}

TEST(Environment, ReadsTheProcessEnvironmentWithTheOverridesLaidOverIt) {
  // PATH is set for every test run; it is answered as the C library answers it.
  const char* path = ::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(get("PATH"), std::string(path));
  EXPECT_EQ(snapshot().at("PATH"), std::string(path));
  ScopedOverride o({{"PATH", std::nullopt}, {"TAVIK_ENVIRONMENT_SNAPSHOT", "x"}});
  const Variables all = snapshot();
  EXPECT_EQ(all.count("PATH"), 0u);
  EXPECT_EQ(all.at("TAVIK_ENVIRONMENT_SNAPSHOT"), "x");
}

TEST(Environment, SwitchesReadOneOnYesAndTrueInAnyCase) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"1", true},  {"on", true},  {"YES", true}, {"True", true}, {"0", false},
                        {"off", false}, {"", false}, {"2", false},  {"yes ", false}};
  // The whole string must match: "yes " with its trailing space is off.
  for (const auto& c : cases) EXPECT_EQ(is_truthy(c.value), c.on) << '"' << c.value << '"';
}

}  // namespace
}  // namespace tavik::env
