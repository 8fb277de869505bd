#include "markdown/table_layout.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace tavik::markdown::table_layout {

ColumnWidths allocate_widths(const std::vector<std::size_t>& min_widths, const std::vector<std::size_t>& ideal_widths,
                             std::size_t available) {
  if (min_widths.size() != ideal_widths.size()) {
    throw std::invalid_argument("min_widths and ideal_widths must have the same length");
  }
  const std::size_t min_total = std::accumulate(min_widths.begin(), min_widths.end(), std::size_t{0});
  const std::size_t ideal_total = std::accumulate(ideal_widths.begin(), ideal_widths.end(), std::size_t{0});
  ColumnWidths out;
  if (available >= ideal_total) {
    out.widths = ideal_widths;
    return out;
  }
  if (available < min_total) {
    // Scaled minimums may still add up to more than is available; the grid then overflows and
    // the renderer falls back to its record layout.
    out.squeezed = true;
    out.widths.reserve(min_widths.size());
    for (std::size_t m : min_widths) out.widths.push_back(std::max<std::size_t>(available * m / min_total, 3));
    return out;
  }
  const std::size_t extra = available - min_total;
  std::vector<std::size_t> slack(min_widths.size());
  std::size_t slack_total = 0;
  for (std::size_t i = 0; i < min_widths.size(); ++i) {
    slack[i] = ideal_widths[i] > min_widths[i] ? ideal_widths[i] - min_widths[i] : 0;
    slack_total += slack[i];
  }
  out.widths = min_widths;
  if (slack_total == 0) return out;
  for (std::size_t i = 0; i < min_widths.size(); ++i) out.widths[i] += slack[i] * extra / slack_total;
  return out;
}

}  // namespace tavik::markdown::table_layout
