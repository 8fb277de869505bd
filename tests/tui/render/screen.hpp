#pragma once
// Renders into a fresh buffer and returns its rows as text with trailing blanks trimmed.

#include <string>
#include <vector>

#include "term/buffer.hpp"

namespace tavik::tui::testing {

inline std::vector<std::string> rows_of(const term::Buffer& buf, std::uint16_t count) {
  std::vector<std::string> out;
  for (std::uint16_t y = buf.area().y; y < buf.area().y + count && y < buf.area().bottom(); ++y) {
    std::string row = buf.row_text(y);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace tavik::tui::testing
