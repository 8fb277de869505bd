#pragma once
// The status footer's segments under the composer, numbered 0 to 5 in display order: which are
// present, where the keyboard focus goes when it moves forward, and what Enter on a focused one
// does. Segment 0 is the session selector (Main, then each running agent or teammate); segment 3
// opens the teams dialog. Pure functions; the interface carries out the result.
//
//   auto present = footer_segments({true, false, false, true, false, false});  // {0, 3}
//   next_footer_segment(present, kNoFooterSegment);                         // 0
//   next_footer_segment(present, 0);                                        // 3
//   next_footer_segment(present, 3);                                        // nullopt: stays on 3

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavik::promptinput {

inline constexpr std::uint8_t kSessionSelectorSegment = 0;
inline constexpr std::uint8_t kTeamsSegment = 3;
inline constexpr std::uint8_t kNoFooterSegment = 6;

// The numbers of the set flags, ascending.
std::vector<std::uint8_t> footer_segments(const std::array<bool, 6>& present);

// The segment after `focused` (kNoFooterSegment when none) in `present`: the first one when
// nothing is focused or the focused one is gone; no change (nullopt) on the last one or when
// nothing is present.
std::optional<std::uint8_t> next_footer_segment(const std::vector<std::uint8_t>& present, std::uint8_t focused);

struct FooterActivation {
  enum class Kind : std::uint8_t { Nothing, MainSession, Teammate, TeamsDialog };
  Kind kind = Kind::Nothing;
  std::string name;  // Teammate: whose session comes to the foreground
  friend bool operator==(const FooterActivation&, const FooterActivation&) = default;
};

// Enter on `focused`: on the session selector, position 0 is Main and k the k-th of `names`.
FooterActivation activate_footer_segment(std::uint8_t focused, std::size_t position,
                                         const std::vector<std::string>& names);

}  // namespace tavik::promptinput
