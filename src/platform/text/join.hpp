#pragma once
// Joining a list of strings with a separator, shared by every place that lists names or lines.

#include <string>
#include <string_view>

namespace tavik::text {

template <class Range>
std::string join(const Range& parts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += separator;
    out += part;
    first = false;
  }
  return out;
}

}  // namespace tavik::text
