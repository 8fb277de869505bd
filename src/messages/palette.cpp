/*
 * Turns a theme into the styles of message rendering by looking up one column in each colour
 * table. The names are parsed again on each call and nothing is cached here, so the result depends
 * only on the theme passed in or, for the current theme, on the value read at that moment.
 */
#include "messages/palette.hpp"

#include <array>
#include <string_view>

#include "messages/color.hpp"
#include "messages/current_theme.hpp"

namespace tavik::messages {
namespace {

using Names = std::array<std::string_view, 6>;  // indexed by ThemeName

constexpr Names kAccent = {"rgb(177,185,249)", "rgb(87,105,247)", "rgb(51,102,255)",
                           "rgb(153,204,255)", "ansi:blue",       "ansi:blueBright"};
constexpr Names kGrey = {"rgb(153,153,153)", "rgb(102,102,102)", "rgb(102,102,102)",
                         "rgb(153,153,153)", "ansi:blackBright", "ansi:white"};
constexpr Names kFaint = {"rgb(80,80,80)", "rgb(175,175,175)", "rgb(175,175,175)",
                          "rgb(80,80,80)", "ansi:blackBright", "ansi:white"};
constexpr Names kRed = {"rgb(255,107,128)", "rgb(171,43,63)", "rgb(204,0,0)",
                        "rgb(255,102,102)", "ansi:red",       "ansi:redBright"};
constexpr Names kYellow = {"rgb(255,193,7)", "rgb(150,108,30)", "rgb(255,153,0)",
                           "rgb(255,204,0)", "ansi:yellow",     "ansi:yellowBright"};
constexpr Names kViolet = {"rgb(175,135,255)", "rgb(135,0,255)", "rgb(135,0,255)",
                           "rgb(175,135,255)", "ansi:magenta",   "ansi:magentaBright"};

// The index is not checked here, so the caller must keep it below 6.
term::Style coloured(const Names& names, std::size_t theme) { return term::fg(render::parse_color_name(names[theme])); }

}  // namespace

MessagePalette palette_for(protocol::ThemeName theme) {
  std::size_t t = static_cast<std::size_t>(theme);
  // One check serves all the tables because they share one type and size; index 6, for example,
  // becomes 0, the first column.
  if (t >= kAccent.size()) t = 0;
  MessagePalette p;
  p.accent = coloured(kAccent, t).bold();
  p.dim = coloured(kGrey, t);
  p.plain = term::Style{};
  p.secondary = coloured(kGrey, t);
  p.subtle = coloured(kFaint, t);
  p.error = coloured(kRed, t).bold();
  p.warning = coloured(kYellow, t);
  p.highlight = coloured(kViolet, t);
  return p;
}

MessagePalette theme_colors() { return palette_for(current_theme()); }

// The fields are filled by position and share one type, so reordering NodeStyles would swap styles
// without a compile error.
NodeStyles node_styles(const MessagePalette& palette) {
  return NodeStyles{palette.plain, palette.subtle, palette.error, palette.warning, palette.plain.bold()};
}

}  // namespace tavik::messages
