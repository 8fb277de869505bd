#pragma once
// Git's answers that depend only on a repository's configuration, refs and place (the current
// branch, origin's head, the configured default branch, the user name, and that the folder lies in
// a work tree with its root) kept between prompts while every file git could read for them is
// unchanged. A prompt in a git project would otherwise start six more git processes for answers
// that almost never change.
//
// What is watched, by stat: each folder from the working directory up to the one holding `.git`
// (a `.git` appearing nearer changes the repository), `.git` itself (a folder, or the file of a
// linked worktree with the `commondir` it names), HEAD, config and config.worktree,
// packed-refs, every loose ref that could make the branch's short name ambiguous, origin's HEAD,
// the system and global configuration files, and the git program itself; and the variables that
// steer where git looks (HOME, XDG_CONFIG_HOME, PATH). Nothing is kept where that set could miss
// a change: an environment variable that steers git (GIT_DIR, GIT_CONFIG_*, ...), a
// configuration file that includes another, a reftable repository, a folder inside `.git`, a
// walk that crosses a file system, or a watched file changed so recently that a later change
// could leave its stat as it was.
//
// The walk that finds the repository is the one git makes, so the same watch vouches for the
// work-tree test and the root, and a walk that finds none for git's answer that there is none: a `.git` appearing, going or being replaced, the git folder's
// HEAD, `objects` or `refs` going, its owner changing (git's safe-directory check) or a
// configuration edit (core.worktree, core.bare) all change it. The status and the log are never
// kept: they are asked anew for every prompt.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavik::engine::git_context {

struct StableAnswers {
  std::optional<std::string> branch;          // rev-parse --abbrev-ref HEAD
  std::optional<std::string> origin_head;     // symbolic-ref --short refs/remotes/origin/HEAD
  std::optional<std::string> default_branch;  // config --get init.defaultBranch
  std::optional<std::string> user;            // config user.name
  // rev-parse --show-toplevel as git printed it, asked in a folder that passed the work-tree test;
  // none when the answers were asked without them.
  std::optional<std::string> repository_root;

  friend bool operator==(const StableAnswers&, const StableAnswers&) = default;
};

// One watched path as stat saw it (absent is a state too).
struct WatchedFile {
  std::string path;
  bool exists = false;
  // A folder is compared by identity only: git writes lock files inside `.git` all the time.
  bool folder = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const WatchedFile&, const WatchedFile&) = default;
};

// The state of everything the stable answers of one folder depend on.
struct RepositoryWatch {
  std::vector<WatchedFile> files;
  std::vector<std::string> environment;  // NAME=value of the variables that steer git
  std::vector<std::string> config_files;  // the configuration files among `files`
  std::int64_t taken_ns = 0;             // wall clock when the stats were taken; not compared
  // The walk found no repository: it reached the root, or the edge of the working directory's
  // file system, seeing no `.git` and no bare repository on the way. Only `files` up to there.
  bool outside = false;

  bool same_state(const RepositoryWatch& other) const {
    return outside == other.outside && files == other.files && environment == other.environment;
  }
};

// The watch of the repository holding `cwd`, taken now, or of the walk that found none
// (`outside`); none where the stat set could miss a change (see above) or git could find a
// repository by a walk other than this one.
std::optional<RepositoryWatch> watch_repository(const std::filesystem::path& cwd);

// The kept answers, per folder. Any thread.
class StableAnswerCache {
 public:
  // The answers kept for `cwd` when they were asked under a watch in the state `now` shows.
  std::optional<StableAnswers> find(const std::filesystem::path& cwd, const RepositoryWatch& now) const;
  // Keeps `answers`, asked of git after `watch` was taken, unless a watched file changed within
  // the settling time before the watch (its stat could then hide a change right after) or a
  // configuration file includes others. Replaces what was kept for `cwd`.
  void keep(const std::filesystem::path& cwd, RepositoryWatch watch, StableAnswers answers);
  void forget(const std::filesystem::path& cwd);

  // That `cwd` lies in no work tree, as git answered under an `outside` watch in the state `now`
  // shows: a folder outside every repository asks git nothing until a `.git` may have appeared.
  bool known_outside(const std::filesystem::path& cwd, const RepositoryWatch& now) const;
  // Keeps git's answer that `cwd` lies in no work tree, given under the `outside` watch.
  void keep_outside(const std::filesystem::path& cwd, RepositoryWatch watch);

 private:
  struct Kept {
    RepositoryWatch watch;
    StableAnswers answers;
  };
  void store(const std::filesystem::path& cwd, RepositoryWatch watch, StableAnswers answers);
  // A long-running server sees few folders; this bounds one that is handed many.
  static constexpr std::size_t kMaxFolders = 64;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Kept> kept_;
};

}  // namespace tavik::engine::git_context
