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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  bool is_dir(std::string_view path) const;

 private:
  // What a keystroke's ranking reads of each entry besides its paths, worked out on insertion so
  // that the pass over every entry allocates nothing.
  struct EntryFacts {
    std::uint64_t letters = 0;  // which characters occur in the lower-case form (see letter_bit)
    std::uint32_t last_segment = 0;  // where the last segment of the lower-case form begins
    bool is_dir = false;
    bool ascii = false;      // the path and its lower-case form are both ASCII
    bool test_like = false;  // the lower-case form holds "test" or "spec"
  };

  std::vector<std::string> paths_;
  std::vector<std::string> lower_paths_;
  std::vector<EntryFacts> facts_;
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, PathHash, std::equal_to<>> position_;  // path -> index in paths_
};

// The fuzzy score of `query_lower` against one entry (its lower-case form and the path as stored),
// or nothing when the query is not a subsequence of it.
std::optional<std::int32_t> fuzzy_score(std::string_view lower, std::string_view stored, std::u32string_view query);

}  // namespace tavik::tui::scan
