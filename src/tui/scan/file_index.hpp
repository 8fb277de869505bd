#pragma once
// The in-memory index of the workspace's paths behind @-mentions and quick open. It only grows:
// the scan's batches, the root seed, prefix seeds and the files the agent writes are merged in by
// the event loop, which alone touches it (no lock).
//
//   index.apply_batch({"src/ui/view.rs"});          // adds src, src/ui (directories) and the file
//   auto top = index.rank_candidates("view", 15);   // last-segment matches, then fuzzy ones
//
// Paths are workspace-relative, '/'-separated, without a trailing separator; whether a path is a
// directory is told only by the directory set. Lower-case forms are computed once, on insertion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavik::tui::scan {

struct FileCandidate {
  std::string path;
  std::int32_t score = 0;  // the fuzzy score; meaningless for other matches
  bool is_dir = false;

  bool operator==(const FileCandidate&) const = default;
};

class FileIndex {
 public:
  // Adds each path (normalised; empty ones and duplicates skipped). With `is_dir` a path is
  // marked a directory, also one already indexed as a file (it keeps its position).
  void add_entries(std::vector<std::string> entries, bool is_dir);

  // Adds file paths, each preceded by its ancestor directories not yet indexed, shallowest first.
  void apply_batch(std::vector<std::string> files);

  FileCandidate make_candidate(std::string_view path, std::int32_t score) const;

  // Entries directly in `dir` whose name starts with `name_prefix` (any case), directories first,
  // then by path bytes; at most `limit`.
  std::vector<FileCandidate> list_children(std::string_view dir, std::string_view name_prefix, std::size_t limit) const;

  // The one query for callers: the top-level entries for an empty query; the children of the
  // typed directory for a query with '/'; else the entries whose last segment starts with the
  // query, then fuzzy matches by score.
  std::vector<FileCandidate> rank_candidates(std::string_view query, std::size_t limit) const;

  std::size_t size() const { return paths_.size(); }
  const std::vector<std::string>& paths() const { return paths_; }
  bool is_dir(std::string_view path) const { return !dirs_.empty() && dirs_.contains(std::string(path)); }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> lower_paths_;
  std::unordered_set<std::string> path_set_;
  std::unordered_set<std::string> dirs_;
};

// The fuzzy score of `query_lower` against one entry (its lower-case form and the path as stored),
// or nothing when the query is not a subsequence of it.
std::optional<std::int32_t> fuzzy_score(std::string_view lower, std::string_view stored, std::u32string_view query);

}  // namespace tavik::tui::scan
