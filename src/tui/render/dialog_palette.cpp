/*
 * Looks up the dialog colours of a theme in a constant table of colour strings and parses them on
 * each call. Nothing is cached, so current() follows whatever theme is set at that moment.
 */
#include "tui/render/dialog_palette.hpp"

#include <array>
#include <string_view>

namespace tavik::tui::dialog_palette {
namespace {

// Rows: text, background, secondary, border, highlight, success, warning, error. Columns in
// theme order: dark, light, light-daltonized, dark-daltonized, light-ansi, dark-ansi.
constexpr std::array<std::array<std::string_view, 6>, 8> kRoles{{
    {"rgb(255,255,255)", "rgb(0,0,0)", "rgb(0,0,0)", "rgb(255,255,255)", "ansi:black", "ansi:whiteBright"},
    {"rgb(0,0,0)", "rgb(255,255,255)", "rgb(255,255,255)", "rgb(0,0,0)", "ansi:white", "ansi:black"},
    {"rgb(153,153,153)", "rgb(102,102,102)", "rgb(102,102,102)", "rgb(153,153,153)", "ansi:blackBright", "ansi:white"},
    {"rgb(80,80,80)", "rgb(175,175,175)", "rgb(175,175,175)", "rgb(80,80,80)", "ansi:blackBright", "ansi:white"},
    {"rgb(177,185,249)", "rgb(87,105,247)", "rgb(51,102,255)", "rgb(153,204,255)", "ansi:blue", "ansi:blueBright"},
    {"rgb(78,186,101)", "rgb(44,122,57)", "rgb(0,102,153)", "rgb(51,153,255)", "ansi:green", "ansi:greenBright"},
    {"rgb(255,193,7)", "rgb(150,108,30)", "rgb(255,153,0)", "rgb(255,204,0)", "ansi:yellow", "ansi:yellowBright"},
    {"rgb(255,107,128)", "rgb(171,43,63)", "rgb(204,0,0)", "rgb(255,102,102)", "ansi:red", "ansi:redBright"},
}};

}  // namespace

// The enum's numeric value is the column index, so the table's columns must stay in the order of
// ThemeName; a new theme needs a column and a higher bound below.
DialogColors colors(ThemeName theme) {
  std::size_t column = static_cast<std::size_t>(theme);
  if (column >= 6) column = 0;  // an unrecognised theme reads as dark
  auto role = [&](std::size_t row) { return theme::parse_theme_color(kRoles[row][column]); };
  // Filled by position: the table's rows and the members of DialogColors must keep the same order,
  // or colours swap roles without a compile error.
  return DialogColors{role(0), role(1), role(2), role(3), role(4), role(5), role(6), role(7)};
}

DialogColors current() { return colors(theme::current_theme()); }

}  // namespace tavik::tui::dialog_palette
