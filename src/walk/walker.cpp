/*
 * Walks a directory tree with several threads that share one stack of waiting directories, guarded
 * by mutex_. The first thread into work() runs prepare(), which loads the rules from above the
 * root and pushes the root; after that the workers pop directories, and visit_dir filters the
 * entries, hands them to the visitor and pushes subdirectories. Ignore rules travel with a
 * directory as a chain of Levels. pending_ counts directories queued or in progress, and the walk
 * ends when it reaches zero. The first exception is kept for rethrow_if_failed.
 */
#include "walk/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <filesystem>
#include <system_error>
#include <thread>

#include "walk/ignore_rules.hpp"

namespace tavik::walk {

namespace {

constexpr std::array<std::string_view, 6> kVcsNames = {".git", ".svn", ".hg", ".bzr", ".jj", ".sl"};

bool is_vcs_name(std::string_view name) {
  return std::find(kVcsNames.begin(), kVcsNames.end(), name) != kVcsNames.end();
}

// Adds no second slash after "/" or after a root given with a trailing slash.
std::string child_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// An ignore file's rules, or nothing when it is missing, unreadable or holds no pattern.
std::shared_ptr<const IgnoreRules> read_rules(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An error ends the text just as end of file does, so rules read before it still count. A
    // directory with this name opens but fails here, which leaves no rules.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto rules = std::make_shared<IgnoreRules>(IgnoreRules::parse(text));
  if (rules->empty()) return nullptr;
  return rules;
}

// Normalizes by text alone, without resolving links: "/a/b/../c/" becomes "/a/c". below() and
// is_at_or_below() rely on there being no trailing slash except in "/".
std::string absolute_root(const std::string& root) {
  std::filesystem::path p(root);
  std::error_code ec;
  if (p.is_relative()) p = std::filesystem::current_path(ec) / p;
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The text of `absolute` below `dir` (which holds it).
std::string_view below(std::string_view absolute, std::string_view dir) {
  if (dir == "/") return absolute.substr(1);
  // The extra 1 skips the separator: "/a/b/c" below "/a" is "b/c". The min makes the result empty
  // when both paths are equal.
  return absolute.substr(std::min(absolute.size(), dir.size() + 1));
}

bool is_at_or_below(std::string_view path, std::string_view dir) {
  if (dir == "/") return true;
  // The character after the prefix must be a slash, or "/a/bc" would count as lying below "/a/b".
  return path.substr(0, dir.size()) == dir && (path.size() == dir.size() || path[dir.size()] == '/');
}

EntryKind kind_of(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Directory;
    case DT_LNK:
      return EntryKind::Symlink;
    default:
      return EntryKind::Other;
  }
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

}  // namespace

// The rules one directory adds, linked to the nearest level above it. Levels are shared as
// pointers to const and not changed after they are published, so workers read them without a lock.
struct Walk::Level {
  // The rules of the innermost repository, anchored at its top.
  struct Repo {
    std::string top;
    std::shared_ptr<const IgnoreRules> exclude;
    std::shared_ptr<const IgnoreRules> global;
  };

  std::shared_ptr<const Level> parent;
  std::string absolute;
  std::shared_ptr<const IgnoreRules> dot_ignore;
  std::shared_ptr<const IgnoreRules> git_ignore;
  // Marks the top of a repository, where the search for outer .gitignore files stops.
  bool repo_top = false;
  std::shared_ptr<const Repo> repo;

  // Asks the nearest directory first, and the first verdict other than None wins, including an
  // Include. Within one directory .ignore goes before .gitignore; the repository's exclude file
  // and then the global one are asked last.
  IgnoreVerdict verdict(std::string_view absolute_path, bool is_dir) const {
    // A repository's own .gitignore files decide inside it; those above its top do not reach in.
    bool git_reaches = true;
    for (const Level* lv = this; lv; lv = lv->parent.get()) {
      if (!lv->dot_ignore && !lv->git_ignore) {
        if (lv->repo_top) git_reaches = false;
        continue;
      }
      const std::string_view rel = below(absolute_path, lv->absolute);
      if (lv->dot_ignore) {
        if (auto v = lv->dot_ignore->match(rel, is_dir); v != IgnoreVerdict::None) return v;
      }
      if (git_reaches && lv->git_ignore) {
        if (auto v = lv->git_ignore->match(rel, is_dir); v != IgnoreVerdict::None) return v;
      }
      // Cleared after this level's own .gitignore was asked, because the file at the top belongs
      // to the repository. .ignore files further up still count.
      if (lv->repo_top) git_reaches = false;
    }
    if (repo) {
      const std::string_view rel = below(absolute_path, repo->top);
      if (repo->exclude) {
        if (auto v = repo->exclude->match(rel, is_dir); v != IgnoreVerdict::None) return v;
      }
      if (repo->global) {
        if (auto v = repo->global->match(rel, is_dir); v != IgnoreVerdict::None) return v;
      }
    }
    return IgnoreVerdict::None;
  }
};

namespace {

using Level = Walk::Level;

// Returns null when `top` has no git directory. An exclude or global file without rules leaves its
// pointer null, which verdict() skips.
std::shared_ptr<const Level::Repo> open_repo(const std::string& top, const WalkOptions& options) {
  auto git_dir = git_dir_of(top);
  if (!git_dir) return nullptr;
  auto repo = std::make_shared<Level::Repo>();
  repo->top = top;
  repo->exclude = read_rules(exclude_file_of(*git_dir));
  if (auto global = global_excludes_file(options.git_environment, git_dir)) repo->global = read_rules(*global);
  return repo;
}

}  // namespace

Walk::Walk(std::string root, WalkOptions options, WalkVisitor visitor)
    : root_(std::move(root)), options_(std::move(options)), visitor_(std::move(visitor)) {}

Walk::~Walk() = default;

// Reads failure_ without the lock, so call it after the workers have finished.
void Walk::rethrow_if_failed() const {
  if (failure_) std::rethrow_exception(failure_);
}

// The levels of the root's parent directories, top down, and the repository the root lies in.
void Walk::prepare() {
  const std::string absolute = absolute_root(root_);
  // Link targets are compared with the root in resolved form, so the root has to be resolved as
  // well.
  if (options_.follow_links) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(root_, ec);
    real_root_ = ec ? absolute : real.string();
  }
  std::vector<std::string> ancestors;  // nearest first, the root excluded
  {
    std::string dir = absolute;
    while (dir != "/") {
      const auto slash = dir.rfind('/');
      // For "/a/b" this collects "/a" and then "/"; without the special case the last one would be
      // an empty string.
      dir = slash == 0 ? "/" : dir.substr(0, slash);
      ancestors.push_back(dir);
    }
  }

  std::shared_ptr<const Level::Repo> repo;
  // A root that is itself a repository top is left to visit_dir, which opens it on seeing .git.
  if (options_.git_ignore && !git_dir_of(absolute)) {
    for (const auto& dir : ancestors) {
      if (git_dir_of(dir)) {
        repo = open_repo(dir, options_);
        break;
      }
    }
  }

  std::shared_ptr<const Level> level;
  if (options_.parents && (options_.dot_ignore || options_.git_ignore)) {
    // Runs from "/" downwards so that the parent level exists before the one that links to it.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      auto lv = std::make_shared<Level>();
      lv->parent = level;
      lv->absolute = *it;
      lv->repo = repo;
      if (options_.dot_ignore) lv->dot_ignore = read_rules(child_path(*it, ".ignore"));
      if (repo && is_at_or_below(*it, repo->top)) {
        lv->git_ignore = read_rules(child_path(*it, ".gitignore"));
        lv->repo_top = *it == repo->top;
      }
      // A directory that adds nothing gets no level, which keeps the chain short. A repository top
      // is kept even without rule files, because it stops outer .gitignore files.
      if (lv->dot_ignore || lv->git_ignore || lv->repo_top) level = std::move(lv);
    }
  }
  // With parents off no level was made above, yet the repository's exclude and global rules still
  // have to reach the walk.
  if (!level && repo) {
    auto lv = std::make_shared<Level>();
    lv->absolute = repo->top;
    lv->repo_top = true;
    lv->repo = repo;
    level = std::move(lv);
  }

  std::string path = root_;
  push(Dir{std::move(path), absolute, root_.size(), 0, std::move(level), {}});
}

// The count rises under the same lock as the insertion, and before work() drops the count of the
// directory being visited. So pending_ cannot touch zero while children still wait.
void Walk::push(Dir dir) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(dir));
    ++pending_;
  }
  wake_.notify_one();
}

void Walk::work() {
  {
    std::unique_lock lock(mutex_);
    if (!prepared_) {
      prepared_ = true;
      ++pending_;  // the preparation itself, so that early arrivals wait for the root
      // prepare() ends in push(), which takes this mutex itself.
      lock.unlock();
      try {
        prepare();
      } catch (...) {
        std::lock_guard relock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stop();
      }
      lock.lock();
      // Reaches zero here when prepare() failed before pushing the root; otherwise the root still
      // counts.
      if (--pending_ == 0) wake_.notify_all();
    }
  }
  while (true) {
    std::unique_lock lock(mutex_);
    // An empty queue alone is no reason to leave, since a busy worker may still push
    // subdirectories.
    wake_.wait(lock, [&] { return !queue_.empty() || pending_ == 0 || stopped_.load(std::memory_order_relaxed); });
    if (stopped_.load(std::memory_order_relaxed) || queue_.empty()) {
      wake_.notify_all();
      return;
    }
    // Taking the newest directory makes the walk roughly depth-first, which tends to keep the
    // queue small.
    Dir dir = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    try {
      visit_dir(std::move(dir));
    } catch (...) {
      std::lock_guard relock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop();
    }
    lock.lock();
    if (--pending_ == 0) wake_.notify_all();
  }
}

void Walk::visit_dir(Dir dir) {
  const int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A root that cannot be opened is not reported here; the walk just yields no entries.
    if (options_.on_unreadable && dir.depth > 0) options_.on_unreadable(dir.path, errno);
    return;
  }
  // closedir also closes fd, so the explicit close belongs to the failure branch. fd stays usable
  // for fstatat while handle lives.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(fd), &::closedir);
  if (!handle) {
    ::close(fd);
    return;
  }
  struct Item {
    std::string name;
    unsigned char type;
  };
  // The whole listing is read before an entry is judged, because readdir may return .gitignore
  // after names it applies to.
  std::vector<Item> items;
  bool has_dot_ignore = false, has_git_ignore = false, has_git = false;
  while (const dirent* e = ::readdir(handle.get())) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (name == ".ignore") has_dot_ignore = true;
    if (name == ".gitignore") has_git_ignore = true;
    if (name == ".git") has_git = true;
    items.push_back({std::string(name), e->d_type});
  }

  // The rules this directory adds for everything below it.
  std::shared_ptr<const Level> level = dir.level;
  std::shared_ptr<const Level::Repo> repo = level ? level->repo : nullptr;
  bool repo_top = false;
  if (has_git && options_.git_ignore) {
    // An inner repository replaces the outer one for everything below. When .git leads to no git
    // directory, the outer one stays in force.
    if (auto inner = open_repo(dir.absolute, options_)) {
      repo = std::move(inner);
      repo_top = true;
    }
  }
  const bool read_dot = has_dot_ignore && options_.dot_ignore;
  // .gitignore files count only inside a repository; .ignore files need none.
  const bool read_git = has_git_ignore && options_.git_ignore && repo;
  if (read_dot || read_git || repo_top) {
    auto lv = std::make_shared<Level>();
    lv->parent = dir.level;
    lv->absolute = dir.absolute;
    lv->repo = repo;
    lv->repo_top = repo_top;
    if (read_dot) lv->dot_ignore = read_rules(child_path(dir.absolute, ".ignore"));
    if (read_git) lv->git_ignore = read_rules(child_path(dir.absolute, ".gitignore"));
    level = std::move(lv);
  }

  // Device and inode of this directory and those above it, used to spot links that lead back up.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chain;
  if (options_.follow_links) {
    chain = dir.above;
    struct stat self {};
    if (::fstat(fd, &self) == 0) chain.emplace_back(self.st_dev, self.st_ino);
  }

  const std::size_t depth = dir.depth + 1;
  for (auto& item : items) {
    if (stopped_.load(std::memory_order_relaxed)) break;
    if (options_.skip_vcs_dirs && is_vcs_name(item.name)) continue;
    if (!options_.hidden && item.name.front() == '.') continue;
    if (options_.skip_name && options_.skip_name(item.name)) continue;

    EntryKind kind = kind_of(item.type);
    struct stat st {};
    bool have_stat = false;
    // Some file systems give no type in the listing. The stat does not follow links, so a link
    // stays a Symlink, and an entry that has vanished is skipped.
    if (item.type == DT_UNKNOWN) {
      if (::fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      kind = kind_of_mode(st.st_mode);
      have_stat = true;
    }

    const std::string absolute = child_path(dir.absolute, item.name);
    // An ignored directory is not pushed, so a later `!` pattern cannot bring back something
    // inside it. A link to a directory is judged as a non-directory, so `build/` does not match
    // it.
    if (level && level->verdict(absolute, kind == EntryKind::Directory) == IgnoreVerdict::Ignore) continue;

    if (kind == EntryKind::File && options_.max_file_size) {
      if (!have_stat && ::fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // A file of exactly the limit passes.
      if (static_cast<std::uint64_t>(st.st_size) > *options_.max_file_size) continue;
    }

    std::string path = child_path(dir.path, item.name);
    // Measured at the root because child_path may or may not have added a slash; deeper
    // directories inherit the value. Root "src" with "a.cpp" gives 9 - 5 = 4.
    const std::size_t offset = dir.depth == 0 ? path.size() - item.name.size() : dir.relative_offset;
    WalkEntry entry{path, std::string_view(path).substr(offset), kind, depth};
    // Called without the lock and from several workers at once, so the visitor must cope with
    // concurrent calls. It has to run before path is moved below, since the relative view points
    // into path.
    visitor_(entry);
    if (kind == EntryKind::Directory) {
      push(Dir{std::move(path), absolute, offset, depth, level, chain});
    } else if (kind == EntryKind::Symlink && options_.follow_links) {
      struct stat target {};
      // Here the stat follows the link. Dangling links and links to files were already shown to
      // the visitor and are not walked.
      if (::fstatat(fd, item.name.c_str(), &target, 0) != 0 || !S_ISDIR(target.st_mode)) continue;
      // Only a link that stays inside the tree is walked: one to a home folder or to "/" would
      // list (and offer) whatever lies there.
      std::error_code ec;
      const std::filesystem::path real = std::filesystem::canonical(path, ec);
      if (ec || !is_at_or_below(real.string(), real_root_)) continue;
      const std::pair<std::uint64_t, std::uint64_t> id{target.st_dev, target.st_ino};
      // A link to a directory above it would loop, so it is reported as ELOOP instead of pushed.
      // Just the chain above is compared: two sibling links to one directory are both walked.
      if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
        if (options_.on_unreadable) options_.on_unreadable(path, ELOOP);
        continue;
      }
      push(Dir{std::move(path), absolute, offset, depth, level, chain});
    }
  }
}

std::size_t default_walk_threads() {
  const std::size_t cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which becomes 2; 64 cores become
  // 16.
  return std::clamp<std::size_t>(cores, 2, 16);
}

void walk_with_threads(Walk& walk, std::size_t threads) {
  std::vector<std::thread> workers;
  // The calling thread is a worker too, so one thread fewer is started; with 0 or 1 the caller
  // does all the work. The captured reference holds because the threads are joined before
  // returning.
  for (std::size_t i = 1; i < threads; ++i) workers.emplace_back([&walk] { walk.work(); });
  walk.work();
  for (auto& t : workers) t.join();
  walk.rethrow_if_failed();
}

}  // namespace tavik::walk
