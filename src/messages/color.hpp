#pragma once
// Colour values of message rendering: "rgb(r,g,b)", "#rrggbb", "ansi256(n)" and
// "ansi:<name>" (the sixteen terminal colours, their Bright forms, gray and grey). One parser for
// the whole interface: this is the terminal kit's. A value it does not understand is the
// terminal's default colour, so a bad entry in a table shows as plain text rather than failing a
// frame.
#include <string_view>

#include "term/style.hpp"

namespace tavik::messages::render {

inline term::Color parse_color_name(std::string_view name) { return term::parse_color_spec(name); }

}  // namespace tavik::messages::render
