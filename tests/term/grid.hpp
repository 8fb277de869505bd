#pragma once
// Test helpers: a buffer's rows as text, for comparing against expected grids.

#include <string>
#include <vector>

#include "term/buffer.hpp"

namespace tavik::term {

inline std::vector<std::string> grid(const Buffer& b) {
  std::vector<std::string> out;
  for (std::uint16_t y = b.area().y; y < b.area().bottom(); ++y) out.push_back(b.row_text(y));
  return out;
}

}  // namespace tavik::term
