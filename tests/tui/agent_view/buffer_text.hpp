#pragma once
// What a drawn buffer reads as: one row's symbols, or every row followed by a line feed.

#include <cstdint>
#include <string>

#include "term/buffer.hpp"

namespace tavik::tui::agent_view::testing {

inline std::string line_text(const term::Buffer& buf, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.at(x, y).symbol;
  return out;
}

inline std::string screen_text(const term::Buffer& buf) {
  std::string out;
  for (std::uint16_t y = 0; y < buf.area().height; ++y) out += line_text(buf, y) + "\n";
  return out;
}

}  // namespace tavik::tui::agent_view::testing
