#pragma once
// One directory of the workspace listed one level deep, as workspace-relative paths: the
// @-mention picker's directory completion and the scan's prefix seed. A listing never leaves the
// workspace root (the typed directory and the root are both resolved, links included, and
// compared component by component), never lists a link, hides what the `.gitignore` files
// between the root and the directory exclude, and hides the names `is_skipped_name` gives.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "walk/ignore_rules.hpp"

namespace tavik::tui::scan {

struct LocalDirQuery {
  std::string dir;          // relative to the root; empty: the root
  std::string name_prefix;  // only names starting with it (any case); empty: every name
};

struct LocalDirEntry {
  std::string path;  // relative to the root, '/'-separated, no trailing separator
  bool is_dir = false;

  bool operator==(const LocalDirEntry&) const = default;
};

// One `.gitignore` and the directory it lies in.
struct GitignoreMatcher {
  std::filesystem::path base;
  walk::IgnoreRules rules;
};
using GitignoreChain = std::vector<GitignoreMatcher>;

// The `.gitignore` files from the root down to `dir` (both canonical, `dir` inside the root), the
// root's first. A byte-order mark before the first line is dropped; reading stops at a line that is
// not UTF-8, keeping the lines before it.
GitignoreChain gitignore_chain(const std::filesystem::path& root, const std::filesystem::path& dir);

// Whether the chain hides `path` (absolute, below the chain's bases). The last matching pattern
// of each file decides; a deeper file overrides a shallower one.
bool is_gitignored(const GitignoreChain& chain, const std::filesystem::path& path, bool is_dir);

// Directories first, then files, each sorted by path bytes, at most `limit`. An error when the
// root or the directory cannot be resolved or the directory cannot be opened; an empty list when
// the directory lies outside the root or is not a directory.
Result<std::vector<LocalDirEntry>> read_local_dir(const std::filesystem::path& root, const LocalDirQuery& query,
                                                  std::size_t limit);

// The prefix seed's listing: up to 256 entries of the typed directory, those whose name starts
// with `name_filter` first, then the rest, all sorted by path bytes. An empty list for a typed
// directory that is empty, has an empty, "." or ".." segment, or names a skipped directory.
Result<std::vector<std::string>> list_prefix_dir_blocking(const std::filesystem::path& root, std::string_view dir,
                                                          std::string_view name_filter);

}  // namespace tavik::tui::scan
