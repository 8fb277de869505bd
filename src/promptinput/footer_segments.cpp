/*
 * Finds the present segments, steps focus through them and maps Enter to an action; the forward
 * step relies on the list's order.
 */
#include "promptinput/footer_segments.hpp"

#include <algorithm>

namespace tavik::promptinput {

std::vector<std::uint8_t> footer_segments(const std::array<bool, 6>& present) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t i = 0; i < present.size(); ++i) {
    if (present[i]) out.push_back(i);
  }
  return out;
}

std::optional<std::uint8_t> next_footer_segment(const std::vector<std::uint8_t>& present, std::uint8_t focused) {
  if (present.empty()) return std::nullopt;
  auto at = std::find(present.begin(), present.end(), focused);
  // A focus that is gone restarts at the front: 3 in {0, 4} gives 0, not 4.
  if (at == present.end()) return present.front();
  if (std::next(at) == present.end()) return std::nullopt;
  return *std::next(at);
}

FooterActivation activate_footer_segment(std::uint8_t focused, std::size_t position,
                                         const std::vector<std::string>& names) {
  using K = FooterActivation::Kind;
  if (focused == kTeamsSegment) return {K::TeamsDialog, {}};
  if (focused != kSessionSelectorSegment) return {};
  if (position == 0) return {K::MainSession, {}};
  // Position 0 is taken, so names shift by one: with two names, 2 gives names[1] and 3 does
  // nothing.
  if (position <= names.size()) return {K::Teammate, names[position - 1]};
  return {};
}

}  // namespace tavik::promptinput
