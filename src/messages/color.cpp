#include "messages/color.hpp"

#include <array>

namespace tavik::messages::render {
namespace {

// The names the message tables may use; the kit's parser knows a few more ("black", "grey",
// "#rrggbb"), which message colour names do not accept.
constexpr std::array<std::string_view, 16> kAnsiNames = {"red",         "green",         "yellow",      "blue",
                                                         "magenta",     "cyan",          "white",       "gray",
                                                         "blackBright", "redBright",     "greenBright", "yellowBright",
                                                         "blueBright",  "magentaBright", "cyanBright",  "whiteBright"};

}  // namespace

term::Color parse_color_name(std::string_view name) {
  if (name.starts_with("rgb(")) return term::parse_color_spec(name);
  if (name.starts_with("ansi:")) {
    const std::string_view rest = name.substr(5);
    for (std::string_view n : kAnsiNames) {
      if (n == rest) return term::parse_color_spec(name);
    }
  }
  return term::Color::reset();
}

}  // namespace tavik::messages::render
