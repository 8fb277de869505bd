#pragma once
// The one directory walker of this program: ignore-aware, parallel, and shared by every feature
// that lists a tree (the model's Glob and Grep tools, later the @-mention file index).
//
//   auto walk = std::make_shared<Walk>(root, options, [&](const WalkEntry& e) { ... });
//   co_await walk_on_pool(walk);          // jobs on the runtime's blocking pool
//   walk_with_threads(*walk, 8);          // or threads of its own (tests, benchmarks)
//
// Rules every caller relies on:
// - The visitor runs on the walk's worker threads, several at once, and sees every file, link
//   and directory below the root that survives the filters (never the root itself), in no
//   particular order. It must be safe to call concurrently; a throw stops the walk and is
//   rethrown by `rethrow_if_failed`.
// - Links are reported as links. A link to a directory is not descended into unless
//   `follow_links` is set and it leads to a directory inside the root; then its entries are
//   reported under the link's path, and a link back to a directory above it (a loop) is told to
//   `on_unreadable` with ELOOP instead.
// - Ignore rules, as git applies them: `.gitignore` files only inside a git repository (a
//   directory holding `.git`), the repository's info/exclude and the user's global excludes
//   file; `.ignore` files everywhere, above `.gitignore` in precedence. Rules of the root's
//   parent directories apply too. Deeper files override shallower ones; a directory that is
//   ignored is not entered, so nothing below it can be re-included.
// - The version-control filter drops every entry named .git, .svn, .hg, .bzr, .jj or .sl
//   (files too), never the root itself.
// - Unreadable directories and entries are skipped; a directory that cannot be opened is told to
//   `on_unreadable` when one is set (from the worker that found it).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "walk/git_paths.hpp"

namespace tavik::walk {

struct WalkOptions {
  bool hidden = true;                          // walk names beginning with a dot
  bool dot_ignore = true;                      // honour .ignore files
  bool git_ignore = true;                      // honour .gitignore, info/exclude and the global excludes file
  bool parents = true;                         // honour ignore files of the root's parent directories
  bool skip_vcs_dirs = true;                   // the version-control filter
  bool follow_links = false;                   // descend into links to directories
  std::optional<std::uint64_t> max_file_size;  // regular files larger than this are left out
  GitEnvironment git_environment;              // where the global excludes file is looked for
  // Names the caller never wants (a directory so named is not entered), beside the filters above.
  std::function<bool(std::string_view name)> skip_name;
  // Told of each directory below the root that could not be opened, and why (errno).
  std::function<void(std::string_view path, int error)> on_unreadable;
};

enum class EntryKind { File, Directory, Symlink, Other };

struct WalkEntry {
  std::string_view path;      // the root as given, "/", the relative part
  std::string_view relative;  // below the root, components joined by "/"
  EntryKind kind;
  std::size_t depth;  // 1 for entries directly in the root
};

using WalkVisitor = std::function<void(const WalkEntry&)>;

class Walk {
 public:
  Walk(std::string root, WalkOptions options, WalkVisitor visitor);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Takes part in the walk until it is finished. Call from as many threads as wanted, at any
  // time; a call that starts after the walk ended returns at once.
  void work();

  // Asks the workers to stop soon (from any thread, the visitor included).
  void stop() { stopped_.store(true, std::memory_order_relaxed); }

  void rethrow_if_failed() const;

  struct Level;  // the ignore rules in force in one directory

 private:
  struct Dir {
    std::string path;      // as reported: root + relative
    std::string absolute;  // for matching ignore rules
    std::size_t relative_offset;
    std::size_t depth;
    std::shared_ptr<const Level> level;
    // The directories this one lies in (device, inode), root first: how a followed link that
    // leads back up is told from a real directory.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> above;
  };

  void prepare();
  void visit_dir(Dir dir);
  void push(Dir dir);

  std::string root_;
  std::string real_root_;  // the root with its links resolved, where links are followed
  WalkOptions options_;
  WalkVisitor visitor_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Dir> queue_;
  std::size_t pending_ = 0;  // queued or being listed
  bool prepared_ = false;
  std::atomic<bool> stopped_{false};
  std::exception_ptr failure_;
};

// The worker count for a walk: the machine's cores, at least 2, at most 16.
std::size_t default_walk_threads();

// Runs `walk` to its end with `threads` threads of its own, then rethrows a visitor's failure.
void walk_with_threads(Walk& walk, std::size_t threads = default_walk_threads());

}  // namespace tavik::walk
