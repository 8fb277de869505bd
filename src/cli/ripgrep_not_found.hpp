#pragma once
// The failure of the ripgrep lookup: what was tried and how the user can help.

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::cli {

struct RipgrepNotFound {
  // Shipped-copy paths the lookup tried, in order; may be empty.
  std::vector<std::filesystem::path> tried_paths;
};

// One line, no trailing line feed. Paths that are not valid UTF-8 are shown with U+FFFD.
std::string fmt_ripgrep_not_found(const RipgrepNotFound& error);

}  // namespace tavik::cli
