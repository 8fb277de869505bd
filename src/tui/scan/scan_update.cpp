/*
 * Holds the batching step and the path rules that the listers share. Paths are handled as text
 * with '/' as separator, without touching the disk.
 */
#include "tui/scan/scan_update.hpp"

#include <array>
#include <utility>

#include "platform/text/text.hpp"

namespace tavik::tui::scan {

void send_batch(const ScanSender& sender, std::vector<std::string>& batch, bool untracked) {
  if (batch.empty()) return;
  // The exchange gives the buffer itself to the message and leaves batch without capacity, hence
  // the new reserve for the next 512 paths.
  std::vector<std::string> paths = std::exchange(batch, {});
  batch.reserve(kBatchSize);
  if (untracked) {
    sender.send(UntrackedFiles{std::move(paths)});
  } else {
    sender.send(TrackedFiles{std::move(paths)});
  }
}

bool is_skipped_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kSkipped = {".hg",   ".git",   ".svn",
                                                               ".idea", "target", "node_modules"};
  for (std::string_view s : kSkipped)
    if (name == s) return true;
  return false;
}

// Turning a backslash of a listed or typed name into "/" would name a file that does not exist,
// and make up a parent directory for it.
std::string trim_trailing_separators(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The relation is worked out from the text alone: "/w/src/a.cpp" below "/w" gives "src/a.cpp", and
// the root itself gives ".".
std::string relative_path_text(const std::filesystem::path& root, const std::filesystem::path& path) {
  return trim_trailing_separators(text::to_valid_utf8(path.lexically_relative(root).generic_string()));
}

// A leading, doubled or trailing '/' makes an empty piece: "a/" splits into "a" and "", so it
// returns true.
bool has_empty_or_dot_segment(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace tavik::tui::scan
