#pragma once
// The six built-in themes: their names, one constant table of 69 colour roles per theme (each a
// colour spec string, parsed when a renderer needs it), the process-wide current theme and the
// twelve ready-made text styles the transcript renderers receive.
//
//   auto st = theme::theme_styles(ThemeName::Dark);          // bullets in st.muted, names in st.bold
//   term::Color c = theme::parse_theme_color(theme::palette(current_theme()).role(ThemeRole::divider));
//
// The current theme is the one store the message renderer reads too: written at start-up and when
// the user previews or picks a theme, always on the interface thread; any value of 6 or more
// reads as dark.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/enums.hpp"
#include "term/style.hpp"

namespace tavik::tui {

using protocol::ThemeName;

// The colour roles, in table order.
enum class ThemeRole : std::uint8_t {
  purple,
  pink,
  orange,
  orange_bright,
  blue,
  blue_bright,
  periwinkle,
  periwinkle_bright,
  teal,
  steel_blue,
  gray,
  gray_bright,
  text,
  inverse_text,
  secondary_text,
  secondary_text_bright,
  subtle,
  accent,
  accent_strong,
  cyan,
  success,
  error,
  warning,
  purple_alt,
  warning_bright,
  diff_added,
  diff_removed,
  diff_added_dimmed,
  diff_removed_dimmed,
  diff_added_word,
  diff_removed_word,
  agent_red,
  agent_blue,
  agent_green,
  agent_yellow,
  agent_purple,
  agent_orange,
  agent_pink,
  agent_cyan,
  divider,
  amber,
  orange_fixed,
  black,
  background,
  background_bright,
  background_slate,
  background_blue,
  background_plum,
  background_teal,
  highlight,
  slate,
  ember,
  ember_bright,
  sky,
  orange_alt,
  spectrum_red,
  spectrum_orange,
  spectrum_yellow,
  spectrum_green,
  spectrum_blue,
  spectrum_indigo,
  spectrum_violet,
  spectrum_red_bright,
  spectrum_orange_bright,
  spectrum_yellow_bright,
  spectrum_green_bright,
  spectrum_blue_bright,
  spectrum_indigo_bright,
  spectrum_violet_bright,
};
inline constexpr std::size_t kThemeRoleCount = 69;

struct ThemePalette {
  std::array<std::string_view, kThemeRoleCount> specs;
  constexpr std::string_view role(ThemeRole r) const { return specs[std::size_t(r)]; }
};

struct ThemeStyles {
  std::uint64_t clock_ms = 0;
  term::Style accent_bold;
  term::Style muted;
  term::Style muted_alt;
  term::Style warning_text;
  term::Style error_bold;
  term::Style muted_italic;
  term::Style bold;
  term::Style error_text;
  term::Style plain;
  term::Style error_dim;
  term::Style plain_alt;
  term::Style subtle_dim;
  ThemeName theme = ThemeName::Dark;
  bool hyperlinks = false;
};

namespace theme {

// "dark", "light", "light-daltonized", "dark-daltonized", "light-ansi", "dark-ansi" (exact, case-sensitive).
std::optional<ThemeName> theme_from_name(std::string_view name);
std::string_view theme_text_name(ThemeName t);

const ThemePalette& palette(ThemeName name);
// "rgb(r,g,b)", "#rrggbb", "ansi256(n)" or "ansi:<name>"; anything else gives the reset colour.
term::Color parse_theme_color(std::string_view spec);
ThemeStyles theme_styles(ThemeName theme);

// The current theme (values past the table read as dark), and setting it.
ThemeName current_theme();
void set_current_theme(ThemeName t);
void set_current_theme_index(std::uint8_t raw);

// Whether terminal hyperlinks are on: a true TAVIK_FORCE_HYPERLINKS ("1", "on", "yes", "true",
// any case) and no true TAVIK_DISABLE_HYPERLINKS. The values are passed in by the caller that
// read the environment.
bool hyperlinks_enabled(std::optional<std::string_view> force, std::optional<std::string_view> disable);

// The style set the interface starts with: the configured theme name (one of the six, spelled
// exactly; anything else, or none, is dark) becomes the process-wide theme, and the styles carry
// whether hyperlinks are on (see `hyperlinks_enabled`).
ThemeStyles startup_styles(std::optional<std::string_view> configured_theme, std::optional<std::string_view> force,
                           std::optional<std::string_view> disable);

}  // namespace theme

}  // namespace tavik::tui
