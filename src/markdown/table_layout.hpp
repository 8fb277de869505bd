#pragma once
// Column widths of a markdown table drawn as a text grid.
//
// Every column gets its ideal (natural) width when they all fit; otherwise the room beyond the
// minimum widths is shared out in proportion to how much each column would still like; when even
// the minimum widths do not fit they are scaled down (never below 3 columns) and the caller must
// break words to make cells fit.
#include <cstddef>
#include <vector>

namespace tavik::markdown::table_layout {

struct ColumnWidths {
  std::vector<std::size_t> widths;
  // Even the minimum widths did not fit and were scaled down: cell text has to break inside words.
  bool squeezed = false;
};

// `min_widths` and `ideal_widths` hold one entry per column; lists of different lengths are a
// programming error (std::invalid_argument).
ColumnWidths allocate_widths(const std::vector<std::size_t>& min_widths, const std::vector<std::size_t>& ideal_widths,
                             std::size_t available);

}  // namespace tavik::markdown::table_layout
