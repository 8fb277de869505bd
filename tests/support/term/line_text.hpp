#pragma once
// The text of styled lines without their styles, for tests that check what a renderer wrote.

#include <string>
#include <vector>

#include "term/text.hpp"

namespace tavik::testing {

inline std::string line_text(const term::Line& line) {
  std::string out;
  for (const auto& span : line.spans) out += span.content;
  return out;
}

inline std::vector<std::string> line_texts(const std::vector<term::Line>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(line_text(line));
  return out;
}

}  // namespace tavik::testing
