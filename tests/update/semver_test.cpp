// Version precedence and the update decision.
#include <gtest/gtest.h>

#include "update/semver.hpp"

namespace tavik::update {
namespace {

// Turns the result into the symbol used in the table, so a failed row prints a readable < or > in
// place of an ordering object.
std::string ordering(std::strong_ordering o) { return o < 0 ? "<" : o > 0 ? ">" : "="; }

TEST(SemverTest, ComparesAsSemanticVersioningOrdersReleasesAndPrereleases) {
  // Numbers compare by value, so 1.10.0 is above 1.9.0, but mixed identifiers compare by
  // character: a2 is above a10 because 2 sorts after 1. Parts after the third are ignored and
  // absent ones read as 0. An empty prerelease equals the release, while rc. has an extra empty
  // identifier and ranks above rc. A 20-digit major number does not fit and reads as 0.
  struct Case {
    const char* a;
    const char* op;
    const char* b;
  } cases[] = {
      {"v1.2.3", "=", "1.2.3"},
      {"V1.2.3", "=", "1.2.3"},
      {"vv1.2.3", "=", "0.2.3"},  // one "v" dropped; "v1" reads as 0
      {" 1.2.3\t", "=", "1.2.3"},
      {"1.2", "=", "1.2.0"},
      {"1", "=", "1.0.0"},
      {"", "=", "0.0.0"},
      {"1.2.3+build.5", "=", "1.2.3"},
      {"1.2.3+a", "=", "1.2.3+b"},
      {"1.2.3-rc.1+build", "=", "1.2.3-rc.1"},
      {"1.0.0-alpha", "<", "1.0.0"},
      {"1.0.0", ">", "1.0.0-alpha"},
      {"1.0.0-alpha", "<", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "<", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "<", "1.0.0-beta"},
      {"1.0.0-beta", "<", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "<", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "<", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "<", "1.0.0"},
      {"1.0.0-2", "<", "1.0.0-10"},
      {"1.0.0-a2", ">", "1.0.0-a10"},
      {"1.0.0-01", "=", "1.0.0-1"},
      {"1.0.0-x.7.z.92", "=", "1.0.0-x.7.z.92"},
      {"1.10.0", ">", "1.9.0"},
      {"1.2.3.4", "=", "1.2.3"},
      {"2.0.0-", "=", "2.0.0"},
      {"1.0.0-rc.", ">", "1.0.0-rc"},
      {"99999999999999999999.0.0", "=", "0.0.0"},
      {"3rc1.0.0", "=", "3.0.0"},
      {"1.0.0-99999999999999999999", ">", "1.0.0-5"},  // too large: alphanumeric, above any number
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ordering(compare_versions(c.a, c.b)), c.op) << c.a << " vs " << c.b;
  }
}

TEST(SemverTest, NumericPartsReadTheLeadingDigitsOnly) {
  EXPECT_EQ(parse_numeric_part("007"), 7u);
  EXPECT_EQ(parse_numeric_part("3rc1"), 3u);
  // No leading digit gives no value, which differs from 0; the version comparison above then
  // treats such a part as 0.
  EXPECT_EQ(parse_numeric_part("x"), std::nullopt);
  // The largest 64-bit value is still read; one more gives no value and does not wrap to 0.
  EXPECT_EQ(parse_numeric_part("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_numeric_part("18446744073709551616"), std::nullopt);
}

TEST(SemverTest, DecisionOffersOnlyNewerVersionsAndHonoursTheFloor) {
  using K = UpdateDecision::Kind;
  struct Case {
    bool disabled;
    // An empty string counts as unknown for current and latest, just as nullopt does for latest.
    // An empty floor means no floor. With a floor of 0.2.0 the newer 0.1.3 is suppressed, because
    // it is still below the floor.
    std::optional<std::string> current, latest, floor;
    // Only Available carries a version; the other kinds are expected with an empty text. A
    // prerelease such as 0.1.3-beta.1 is offered too, as it ranks above 0.1.2.
    UpdateDecision want;
  } cases[] = {
      {false, "0.1.2", "0.1.3", {}, {K::Available, "0.1.3"}},
      {false, "0.1.2", "0.1.2", {}, {K::UpToDate, ""}},
      {false, "0.1.2", "0.1.1", {}, {K::UpToDate, ""}},
      {false, "0.1.2", "0.1.3-beta.1", {}, {K::Available, "0.1.3-beta.1"}},
      {false, "0.1.2", "", {}, {K::LatestVersionUnknown, ""}},
      {false, "0.1.2", std::nullopt, {}, {K::LatestVersionUnknown, ""}},
      {false, "", "0.1.3", {}, {K::CurrentVersionUnknown, ""}},
      {true, "0.1.2", "0.1.3", {}, {K::Disabled, ""}},
      {false, "0.1.2", "0.1.3", "0.2.0", {K::Suppressed, ""}},
      {false, "0.1.2", "0.1.3", "", {K::Available, "0.1.3"}},
      {false, "0.1.2", " v0.1.3 ", {}, {K::Available, " v0.1.3 "}},  // carried unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_update(c.disabled, c.current, c.latest, c.floor), c.want)
        << c.current.value_or("-") << " -> " << c.latest.value_or("-");
  }
  // The reported names differ from the enumerators, so renaming an enumerator must not change
  // these texts.
  EXPECT_EQ(decision_name(K::UpToDate), "AlreadyAtOrAboveLatest");
  EXPECT_EQ(decision_name(K::Available), "Update");
}

}  // namespace
}  // namespace tavik::update
