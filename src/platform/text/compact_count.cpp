/*
 * Shortens a count to plain digits, thousands or millions.
 */
#include "platform/text/compact_count.hpp"

#include <cstdio>

namespace tavik::text {

std::string format_compact_count(std::uint64_t count) {
  if (count < 1000) return std::to_string(count);
  char buf[48];
  // The unit is picked before rounding, so 999999 prints as "1000.0k".
  if (count < 1000000) {
    std::snprintf(buf, sizeof buf, "%.1fk", static_cast<double>(count) / 1000.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(count) / 1000000.0);
  }
  return buf;
}

}  // namespace tavik::text
