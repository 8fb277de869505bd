#pragma once
// Numbered diff rows for the edit blocks: each diff line string (" " context, "-" removed, "+"
// added) becomes one row "<number> <sign><text>", numbered by the lines of the new version (a run
// of removed lines borrows the numbers of the lines that follow it), coloured by the theme's diff
// roles, wrapped at the width.

#include <cstdint>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/geometry.hpp"

namespace tavik::tui::line_diff {

std::uint16_t diff_height(const std::vector<std::string>& lines, std::uint64_t start, std::uint16_t width);
std::uint16_t render_diff(const std::vector<std::string>& lines, std::uint64_t start, term::Rect area,
                          term::Buffer& buf);

}  // namespace tavik::tui::line_diff
