#pragma once
// Short duration texts for the footer and the composer's spinner title.

#include <cstdint>
#include <string>

namespace tavik::tui::screen {

// "0s", "{}s" below a minute, "{}m {}s", "{}h {}m {}s", from one day on "{}d {}h {}m".
// `largest_unit_only`: just the largest unit ("{}s", "{}m", "{}h" or "{}d").
std::string format_duration(std::uint64_t ms, bool largest_unit_only = false);

// Token counts and similar numbers: "999", "1.5k", "2.5M" (one decimal, ties to even).
std::string format_compact_count(std::uint32_t count);

}  // namespace tavik::tui::screen
