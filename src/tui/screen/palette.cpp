/*
 * Holds the table of role colours per theme and turns it into drawable colours. Palette::for_theme
 * reads each role through role_spec, which bounds the theme index, and parses the text into a
 * colour at the role's own position. shimmer_color stands apart from the table and computes its
 * colour from elapsed time.
 */
#include "tui/screen/palette.hpp"

#include <cmath>

namespace tavik::tui::screen {

namespace {

struct RoleRow {
  std::size_t entry;
  std::array<std::string_view, kThemeCount> specs;
};

// Indexed by the value of Role, so rows must stay in the enum's order, which is not the order of
// the entry numbers: InverseText comes last with entry 13. Within a row the columns follow the
// theme order. A new role needs its row at the matching position and a higher kRoleCount.
constexpr std::array<RoleRow, kRoleCount> kRoles = {{
    {1,
     {"rgb(253,93,177)", "rgb(255,0,135)", "rgb(0,102,204)", "rgb(51,153,255)", "ansi:magenta", "ansi:magentaBright"}},
    {2,
     {"rgb(215,119,87)", "rgb(215,119,87)", "rgb(255,153,51)", "rgb(255,153,51)", "ansi:redBright", "ansi:redBright"}},
    {3,
     {"rgb(235,159,127)", "rgb(245,149,117)", "rgb(255,183,101)", "rgb(255,183,101)", "ansi:yellowBright",
      "ansi:yellowBright"}},
    {6, {"rgb(177,185,249)", "rgb(87,105,247)", "rgb(51,102,255)", "rgb(153,204,255)", "ansi:blue", "ansi:blueBright"}},
    {8, {"rgb(72,150,140)", "rgb(0,102,102)", "rgb(51,102,102)", "rgb(102,153,153)", "ansi:cyan", "ansi:cyanBright"}},
    {10, {"rgb(136,136,136)", "rgb(153,153,153)", "rgb(153,153,153)", "rgb(136,136,136)", "ansi:white", "ansi:white"}},
    {12, {"rgb(255,255,255)", "rgb(0,0,0)", "rgb(0,0,0)", "rgb(255,255,255)", "ansi:black", "ansi:whiteBright"}},
    {14,
     {"rgb(153,153,153)", "rgb(102,102,102)", "rgb(102,102,102)", "rgb(153,153,153)", "ansi:blackBright",
      "ansi:white"}},
    {16, {"rgb(80,80,80)", "rgb(175,175,175)", "rgb(175,175,175)", "rgb(80,80,80)", "ansi:blackBright", "ansi:white"}},
    {19, {"rgb(0,204,204)", "rgb(0,153,153)", "rgb(0,153,153)", "rgb(0,204,204)", "ansi:cyan", "ansi:cyanBright"}},
    {20, {"rgb(78,186,101)", "rgb(44,122,57)", "rgb(0,102,153)", "rgb(51,153,255)", "ansi:green", "ansi:greenBright"}},
    {21, {"rgb(255,107,128)", "rgb(171,43,63)", "rgb(204,0,0)", "rgb(255,102,102)", "ansi:red", "ansi:redBright"}},
    {22, {"rgb(255,193,7)", "rgb(150,108,30)", "rgb(255,153,0)", "rgb(255,204,0)", "ansi:yellow", "ansi:yellowBright"}},
    {39,
     {"rgb(106,155,204)", "rgb(106,155,204)", "rgb(106,155,204)", "rgb(106,155,204)", "ansi:blueBright",
      "rgb(106,155,204)"}},
    {40, {"rgb(251,188,4)", "rgb(251,188,4)", "rgb(251,188,4)", "rgb(251,188,4)", "ansi:yellow", "ansi:yellowBright"}},
    {13, {"rgb(0,0,0)", "rgb(255,255,255)", "rgb(255,255,255)", "rgb(0,0,0)", "ansi:white", "ansi:black"}},
}};

// Keeps the index within specs: both -1 and 6 become 0.
int clamp_theme(int theme_index) { return theme_index >= 0 && theme_index < kThemeCount ? theme_index : 0; }

}  // namespace

std::size_t role_entry(Role role) { return kRoles[std::size_t(role)].entry; }

std::string_view role_spec(Role role, int theme_index) {
  return kRoles[std::size_t(role)].specs[std::size_t(clamp_theme(theme_index))];
}

Palette Palette::for_theme(int theme_index) {
  Palette p;
  for (std::size_t i = 0; i < kRoleCount; ++i) p.colors_[i] = term::parse_color_spec(role_spec(Role(i), theme_index));
  return p;
}

term::Color shimmer_color(bool stopped, std::uint64_t elapsed_ms) {
  if (stopped || elapsed_ms >= 3000) return term::Color::rgb(153, 153, 153);
  // 500 ms is a third of a turn, so a hue of 120; at 1500 ms the remainder brings it back to 0.
  double hue = std::fmod(double(elapsed_ms) / 1500.0 * 360.0, 360.0);
  // c is the spread between the strongest and weakest channel and m the floor added to each, so
  // channels run from 0.32 to 0.88, or 82 to 224 in 8 bits.
  const double c = 0.56, m = 0.32;
  // x is the middle channel, rising and falling between 0 and c so that neighbouring branches meet
  // without a jump. At 125 ms the hue is 30 and x is 0.28, giving rgb(224, 153, 82).
  double x = c * (1.0 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  if (hue < 60) {
    r = c, g = x;
  } else if (hue < 120) {
    r = x, g = c;
  } else if (hue < 180) {
    g = c, b = x;
  } else if (hue < 240) {
    g = x, b = c;
  } else if (hue < 300) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  auto component = [&](double v) {
    double scaled = std::round((v + m) * 255.0);
    if (scaled < 0) scaled = 0;
    if (scaled > 255) scaled = 255;
    return std::uint8_t(scaled);
  };
  return term::Color::rgb(component(r), component(g), component(b));
}

}  // namespace tavik::tui::screen
