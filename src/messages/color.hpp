#pragma once
// Colour names of message rendering: "rgb(r,g,b)" (a space after each comma allowed) and
// "ansi:<name>" with one of red, green, yellow, blue, magenta, cyan, white, gray, blackBright and
// the Bright forms of the others. Every other name is the terminal's default colour, so a bad
// name in a table shows as plain text rather than failing a frame.
#include <string_view>

#include "term/style.hpp"

namespace tavik::messages::render {

term::Color parse_color_name(std::string_view name);

}  // namespace tavik::messages::render
