#pragma once
// Short duration texts for the footer and the composer's spinner title.

#include <cstdint>
#include <string>

namespace tavik::tui::screen {

// "0s", "{}s" below a minute, "{}m {}s", "{}h {}m {}s", from one day on "{}d {}h {}m".
// `largest_unit_only`: just the largest unit ("{}s", "{}m", "{}h" or "{}d").
std::string format_duration(std::uint64_t ms, bool largest_unit_only = false);

}  // namespace tavik::tui::screen
