/*
 * Checks keyboard handling of the footer. Presence flags become an ascending list of segment
 * indexes, and that list with the focused index gives the next segment to focus. Enter then turns
 * the focused segment and a position inside it into an action.
 */
#include "promptinput/footer_segments.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput {
namespace {

TEST(FooterSegments, PresentSegmentsAndForwardFocus) {
  EXPECT_EQ(footer_segments({true, false, false, true, false, false}), (std::vector<std::uint8_t>{0, 3}));
  EXPECT_TRUE(footer_segments({}).empty());
  EXPECT_EQ(footer_segments({true, true, true, true, true, true}).size(), 6u);
  struct Case {
    std::vector<std::uint8_t> present;
    std::uint8_t focused;
    std::optional<std::uint8_t> next;
  };
  // Focus does not wrap: after 3, the last in {0, 3}, there is no next. A focused index missing
  // from the list starts again at the front, so 2 leads to 0 and not to 3.
  const std::vector<Case> cases = {
      {{0, 3}, kNoFooterSegment, 0}, {{0, 3}, 0, 3},       {{0, 3}, 3, std::nullopt},
      {{0, 3}, 2, 0},                {{}, kNoFooterSegment, std::nullopt}, {{3}, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_footer_segment(c.present, c.focused), c.next) << int(c.focused) << " of " << c.present.size();
  }
}

TEST(FooterSegments, EnterOnAFocusedSegment) {
  using K = FooterActivation::Kind;
  const std::vector<std::string> names = {"alice", "bob"};
  struct Case {
    std::uint8_t focused;
    std::size_t position;
    FooterActivation expected;
  };
  // Position 0 is the main session and position n is names[n - 1], so 2 gives "bob" and 3 runs
  // past the two names and does nothing. The teams segment gives the same action even at position
  // 7.
  const std::vector<Case> cases = {
      {kSessionSelectorSegment, 0, {K::MainSession, ""}},
      {kSessionSelectorSegment, 1, {K::Teammate, "alice"}},
      {kSessionSelectorSegment, 2, {K::Teammate, "bob"}},
      {kSessionSelectorSegment, 3, {K::Nothing, ""}},
      {kTeamsSegment, 7, {K::TeamsDialog, ""}},
      {1, 0, {K::Nothing, ""}},
      {kNoFooterSegment, 0, {K::Nothing, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activate_footer_segment(c.focused, c.position, names), c.expected)
        << int(c.focused) << "/" << c.position;
  }
}

}  // namespace
}  // namespace tavik::promptinput
