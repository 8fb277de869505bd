#pragma once
// What the background file scan reports, and the path helpers every part of the scan shares.
//
// The scan's tasks send `FileScanUpdate` messages on one unbounded channel whose only receiver is
// the interface's event loop; the loop merges them into the file index between frames.
//   - `TrackedFiles` / `UntrackedFiles`: a batch of at most 512 workspace-relative paths;
//   - `RootSeed`: the names directly in the workspace root (at most 256, never both lists empty);
//   - `PrefixScanFiles`: the entries of a directory typed into an @-mention (at most 256);
//   - exactly one of `Complete`, `Failed`, `TimedOut` per scan, after the tracked listing's last
//     batch. Untracked batches and prefix seeds may still arrive afterwards.
// Paths are passed on as produced; the index normalises them. Sending never blocks and a send to
// a receiver that is gone is dropped: the scan carries on regardless.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/channel.hpp"

namespace tavik::tui::scan {

struct RootSeed {
  std::vector<std::string> directories;  // names, byte order
  std::vector<std::string> files;        // names, byte order
};
struct TrackedFiles {
  std::vector<std::string> paths;
};
struct UntrackedFiles {
  std::vector<std::string> paths;
};
struct PrefixScanFiles {
  std::vector<std::string> paths;
};
struct ScanComplete {};
struct ScanFailed {
  std::string message;
};
struct ScanTimedOut {
  std::string phase;  // "git ls-files", "rg --files" or both joined by "; "
};

using FileScanUpdate =
    std::variant<RootSeed, TrackedFiles, UntrackedFiles, PrefixScanFiles, ScanComplete, ScanFailed, ScanTimedOut>;
using ScanSender = async::Sender<FileScanUpdate>;
using ScanReceiver = async::Receiver<FileScanUpdate>;

inline constexpr std::size_t kBatchSize = 512;
inline constexpr std::string_view kLogTarget = "tavik::tui::file_scanner";

// Moves every path of `batch` into one message (untracked or tracked) and sends it; an empty
// batch sends nothing. `batch` is left empty either way.
void send_batch(const ScanSender& sender, std::vector<std::string>& batch, bool untracked);

// The version-control, editor and build directories the scan never enters or lists: ".hg",
// ".git", ".svn", ".idea", "target", "node_modules", compared byte for byte.
bool is_skipped_name(std::string_view name);

// Removes every trailing '/' and nothing else; may be empty. '/' is the only separator: a
// backslash is a byte of a file's name, kept where it stands.
std::string trim_trailing_separators(std::string_view path);

// The index's text for `path` below `root` (both already resolved): '/'-separated, every invalid
// UTF-8 sequence of a name replaced, no trailing '/'. Every road into the index takes it, so a
// file is found under the same text however it got there.
std::string relative_path_text(const std::filesystem::path& root, const std::filesystem::path& path);

// True when a '/'-separated piece of `path` is empty, "." or "..". False for the empty text.
bool has_empty_or_dot_segment(std::string_view path);

}  // namespace tavik::tui::scan
