#pragma once
// Palette roles: the colours the screen's renderers draw with, by role, in each theme.
//
// A theme's palette is a list of colour values addressed by entry number; the screen
// uses sixteen entries, each under one role name. Renderers resolve a `Palette` from the current
// theme on every draw (nothing is cached across frames), so a theme switch shows on the next
// frame. A theme index outside the six themes draws as dark.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "term/style.hpp"

namespace tavik::tui::screen {

// Theme order of the palette tables: dark, light, light-daltonized, dark-daltonized,
// light-ansi, dark-ansi.
inline constexpr int kThemeCount = 6;

enum class Role : std::uint8_t {
  Pink,
  Brand,
  Shimmer,
  Accent,
  Teal,
  IdleGrey,
  Text,
  Inactive,
  Subtle,
  Info,
  Success,
  Error,
  Warning,
  Blue,
  Amber,
  // The text of a highlighted row, drawn on a background of the text colour.
  InverseText,
};
inline constexpr std::size_t kRoleCount = 16;

// The palette entry number a role is stored under.
std::size_t role_entry(Role role);

// The colour value of a role in a theme ("rgb(r,g,b)" or "ansi:<name>").
std::string_view role_spec(Role role, int theme_index);

class Palette {
 public:
  static Palette for_theme(int theme_index);

  term::Color color(Role role) const { return colors_[std::size_t(role)]; }
  // A style with the role's colour as foreground and no modifier.
  term::Style style(Role role) const { return term::fg(color(role)); }

 private:
  std::array<term::Color, kRoleCount> colors_{};
};

// The colour of the working star: cycles once round the hue wheel every 1500 ms during the
// first 3000 ms of a turn, then settles on grey; `stopped` gives the grey at once.
term::Color shimmer_color(bool stopped, std::uint64_t elapsed_ms);

}  // namespace tavik::tui::screen
