#pragma once
// How hard outbound pruning works on a session's requests. Stored as one byte shared by every
// holder of the session's pruning handles; a byte other than 0 or 1 reads as Aggressive.

#include <cstdint>
#include <string_view>

namespace tavik::engine::context_prune {

enum class PruneLevel : std::uint8_t { Off = 0, Conservative = 1, Aggressive = 2 };

constexpr PruneLevel prune_level_from_byte(std::uint8_t value) {
  return value == 0 ? PruneLevel::Off : value == 1 ? PruneLevel::Conservative : PruneLevel::Aggressive;
}

// The level a setting names: "off" -> Off, "aggressive" -> Aggressive, anything else ->
// Conservative (case-sensitive), so an unknown value never turns pruning off.
constexpr PruneLevel prune_level_from_value(std::string_view value) {
  if (value == "off") return PruneLevel::Off;
  if (value == "aggressive") return PruneLevel::Aggressive;
  return PruneLevel::Conservative;
}

// "off", "conservative", "aggressive": how the user names the level.
constexpr std::string_view prune_level_name(PruneLevel level) {
  switch (level) {
    case PruneLevel::Off:
      return "off";
    case PruneLevel::Conservative:
      return "conservative";
    case PruneLevel::Aggressive:
      return "aggressive";
  }
  return "aggressive";
}

// "Off", "Conservative", "Aggressive": the form log events carry.
constexpr std::string_view prune_level_label(PruneLevel level) {
  switch (level) {
    case PruneLevel::Off:
      return "Off";
    case PruneLevel::Conservative:
      return "Conservative";
    case PruneLevel::Aggressive:
      return "Aggressive";
  }
  return "Aggressive";
}

}  // namespace tavik::engine::context_prune
