#pragma once
// Output of a child read in chunks, handed on a line at a time; shared by the listing commands
// and global search. Also: whether a path lies inside a root, compared component by component.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tavik::tui::scan {

// Calls `on_line` for every complete line of `bytes` (without its '\n'), keeping an unfinished
// last line in `partial` for the next chunk; stops early once `stop()` is true.
template <class OnLine, class Stop>
void split_arriving_lines(std::string& partial, std::string_view bytes, OnLine&& on_line, Stop&& stop) {
  while (!bytes.empty() && !stop()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      partial.append(bytes);
      return;
    }
    if (partial.empty()) {
      on_line(bytes.substr(0, nl));
    } else {
      partial.append(bytes.substr(0, nl));
      std::string whole = std::exchange(partial, {});
      on_line(std::string_view(whole));
    }
    bytes.remove_prefix(nl + 1);
  }
}

// `path` is `root` or below it (both already resolved).
inline bool path_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace tavik::tui::scan
