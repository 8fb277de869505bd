#include "engine-core/prompt/git_stable_answers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/process/inherited_env.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"


namespace tavik::engine::git_context {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Variables of git's that change nothing these answers read (editors, credentials and transport,
// identities of new commits): a user who sets them keeps the cache.
constexpr std::string_view kHarmlessGitVariables[] = {
    "GIT_PAGER",           "GIT_EDITOR",          "GIT_SEQUENCE_EDITOR",    "GIT_TERMINAL_PROMPT",
    "GIT_ASKPASS",         "GIT_SSH",             "GIT_SSH_COMMAND",        "GIT_SSH_VARIANT",
    "GIT_SSL_CAINFO",      "GIT_SSL_CAPATH",      "GIT_SSL_NO_VERIFY",      "GIT_SSL_CERT",
    "GIT_SSL_KEY",         "GIT_HTTP_USER_AGENT", "GIT_PROXY_COMMAND",      "GIT_PROXY_SSL_CAINFO",
    "GIT_CURL_VERBOSE",    "GIT_AUTHOR_NAME",     "GIT_AUTHOR_EMAIL",       "GIT_AUTHOR_DATE",
    "GIT_COMMITTER_NAME",  "GIT_COMMITTER_EMAIL", "GIT_COMMITTER_DATE",     "GIT_MERGE_VERBOSITY",
    "GIT_FLUSH",           "GIT_PROGRESS_DELAY",  "GIT_OPTIONAL_LOCKS"};

// The variables that steer where git looks; part of the state.
constexpr std::array<std::string_view, 3> kSteeringVariables = {"HOME", "XDG_CONFIG_HOME", "PATH"};

bool steers_git(std::string_view name) {
  if (!name.starts_with("GIT_")) return false;
  return std::find(std::begin(kHarmlessGitVariables), std::end(kHarmlessGitVariables), name) ==
         std::end(kHarmlessGitVariables);
}

// True when a child's environment holds a variable that could change where git looks or what
// its configuration says.
bool environment_steers_git() {
  for (const auto& [name, value] : process::inherited_variables()) {
    if (steers_git(name)) return true;
  }
  for (const auto& [name, value] : env::snapshot()) {
    if (steers_git(name)) return true;
  }
  return false;
}

std::int64_t to_ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

WatchedFile stat_of(const fs::path& path, bool identity_only = false) {
  WatchedFile w;
  w.path = path.string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return w;
  w.exists = true;
  w.folder = S_ISDIR(st.st_mode);
  w.device = st.st_dev;
  w.inode = st.st_ino;
  w.mode = st.st_mode;
  w.owner = st.st_uid;
  if (identity_only && w.folder) return w;
  w.size = st.st_size;
  w.modified_ns = to_ns(st.st_mtim);
  w.changed_ns = to_ns(st.st_ctim);
  return w;
}

// What a repository's own folder holds is the repository's to shape: never blocked on, never read
// without end.
std::optional<std::string> small_file(const fs::path& path) {
  auto read = tavik::fs::read_stored_file(path, tavik::fs::kStoredFileLimit, "a git file");
  if (!read || !*read) return std::nullopt;
  return std::string(text::trim(**read));
}

// The git program a child would start: the first executable `git` on the child's PATH.
std::optional<fs::path> git_program(const std::string& path_variable) {
  std::size_t start = 0;
  while (start <= path_variable.size()) {
    auto end = path_variable.find(':', start);
    if (end == std::string::npos) end = path_variable.size();
    const std::string dir = path_variable.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;  // a relative entry depends on the folder: give up below
    const fs::path candidate = fs::path(dir) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RepositoryWatch> watch_repository(const fs::path& cwd) {
  if (cwd.empty() || !cwd.is_absolute() || environment_steers_git()) return std::nullopt;
  RepositoryWatch watch;
  watch.taken_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::map<std::string_view, std::string> env;
  for (auto name : kSteeringVariables) {
    const auto value = process::child_variable(name);
    watch.environment.push_back(std::string(name) + (value ? "=" + *value : std::string()));
    if (value) env[name] = *value;
  }
  const std::string home = env.count("HOME") ? env["HOME"] : std::string();
  const std::string path_variable = env.count("PATH") ? env["PATH"] : std::string("/usr/local/bin:/usr/bin:/bin");
  if (path_variable.find("::") != std::string::npos || path_variable.starts_with(':') ||
      path_variable.ends_with(':')) {
    return std::nullopt;  // an empty entry means the working folder
  }

  // The walk git makes to find the repository, stopping where it would stop.
  const fs::path start = cwd.lexically_normal();
  const WatchedFile start_folder = stat_of(start, true);
  if (!start_folder.exists || !start_folder.folder) return std::nullopt;
  fs::path top;
  for (fs::path dir = start;; dir = dir.parent_path()) {
    if (dir.filename() == ".git") return std::nullopt;
    WatchedFile here = stat_of(dir, true);
    if (!here.exists) return std::nullopt;
    if (here.device != start_folder.device) {
      // Git stops at the file system's edge without looking past it: no repository above. The
      // edge is part of the state (a file system unmounted moves it).
      watch.files.push_back(std::move(here));
      watch.outside = true;
      return watch;
    }
    WatchedFile dot_git = stat_of(dir / ".git", true);
    // A bare repository on the way would be found as one.
    WatchedFile bare_head = stat_of(dir / "HEAD");
    if (bare_head.exists) return std::nullopt;
    watch.files.push_back(std::move(bare_head));
    if (dot_git.exists) {
      watch.files.push_back(std::move(dot_git));
      top = dir;
      break;
    }
    watch.files.push_back(std::move(dot_git));
    if (dir == dir.parent_path()) {
      // No `.git` and no bare repository up to the root: git finds none either.
      watch.outside = true;
      return watch;
    }
  }

  // The git folder: `.git` itself, or the one a linked worktree's `.git` file names.
  fs::path git_dir = top / ".git";
  if (!watch.files.back().folder) {
    const auto pointer = small_file(git_dir);
    if (!pointer || !pointer->starts_with("gitdir:")) return std::nullopt;
    fs::path named(std::string(text::trim(std::string_view(*pointer).substr(7))));
    git_dir = named.is_absolute() ? named : (top / named);
    git_dir = git_dir.lexically_normal();
  }
  fs::path common_dir = git_dir;
  WatchedFile commondir_file = stat_of(git_dir / "commondir");
  if (commondir_file.exists) {
    const auto named = small_file(git_dir / "commondir");
    if (!named || named->empty()) return std::nullopt;
    fs::path p(*named);
    common_dir = (p.is_absolute() ? p : git_dir / p).lexically_normal();
  }
  watch.files.push_back(std::move(commondir_file));
  watch.files.push_back(stat_of(git_dir, true));
  if (stat_of(common_dir / "reftable").exists) return std::nullopt;
  // Without them git does not take the folder for a repository and looks further up, past the
  // watch.
  for (const char* part : {"objects", "refs"}) {
    WatchedFile folder = stat_of(common_dir / part, true);
    if (!folder.exists || !folder.folder) return std::nullopt;
    watch.files.push_back(std::move(folder));
  }

  // HEAD, and the refs its branch's short name could be confused with.
  WatchedFile head = stat_of(git_dir / "HEAD");
  if (!head.exists) return std::nullopt;
  watch.files.push_back(std::move(head));
  const auto head_text = small_file(git_dir / "HEAD");
  if (!head_text) return std::nullopt;
  std::vector<fs::path> ref_dirs = {common_dir};
  if (git_dir != common_dir) ref_dirs.push_back(git_dir);
  if (head_text->starts_with("ref:")) {
    std::string target(text::trim(std::string_view(*head_text).substr(4)));
    // A HEAD git would not accept makes it look further up, past the watch.
    if (target.find("..") != std::string::npos || !target.starts_with("refs/")) return std::nullopt;
    std::string short_name = target;
    if (short_name.starts_with("refs/heads/")) short_name.erase(0, 11);
    for (const auto& base : ref_dirs) {
      watch.files.push_back(stat_of(base / target));
      for (const std::string& candidate :
           {"refs/" + short_name, "refs/tags/" + short_name, "refs/heads/" + short_name,
            "refs/remotes/" + short_name, "refs/remotes/" + short_name + "/HEAD"}) {
        watch.files.push_back(stat_of(base / candidate));
      }
    }
  } else if ((head_text->size() != 40 && head_text->size() != 64) ||
             head_text->find_first_not_of("0123456789abcdef") != std::string::npos) {
    return std::nullopt;
  }
  for (const auto& base : ref_dirs) {
    watch.files.push_back(stat_of(base / "packed-refs"));
    watch.files.push_back(stat_of(base / "refs/remotes/origin/HEAD"));
  }

  // Every configuration file git reads, system to worktree.
  std::vector<fs::path> configs = {"/etc/gitconfig"};
  const auto program = git_program(path_variable);
  if (!program) return std::nullopt;
  watch.files.push_back(stat_of(*program));
  std::error_code ec;
  const fs::path real_program = fs::canonical(*program, ec);
  if (ec) return std::nullopt;
  watch.files.push_back(stat_of(real_program));
  configs.push_back(real_program.parent_path().parent_path() / "etc/gitconfig");
  const std::string xdg = env.count("XDG_CONFIG_HOME") && !env["XDG_CONFIG_HOME"].empty()
                              ? env["XDG_CONFIG_HOME"]
                              : (home.empty() ? std::string() : home + "/.config");
  if (!xdg.empty()) configs.push_back(fs::path(xdg) / "git/config");
  if (!home.empty()) configs.push_back(fs::path(home) / ".gitconfig");
  configs.push_back(common_dir / "config");
  configs.push_back(git_dir / "config.worktree");
  for (const auto& config : configs) {
    watch.files.push_back(stat_of(config));
    watch.config_files.push_back(config.string());
  }
  return watch;
}

std::optional<StableAnswers> StableAnswerCache::find(const fs::path& cwd, const RepositoryWatch& now) const {
  if (now.outside) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = kept_.find(cwd);
  if (found == kept_.end() || !found->second.watch.same_state(now)) return std::nullopt;
  return found->second.answers;
}

bool StableAnswerCache::known_outside(const fs::path& cwd, const RepositoryWatch& now) const {
  if (!now.outside) return false;
  std::lock_guard lock(mutex_);
  auto found = kept_.find(cwd);
  return found != kept_.end() && found->second.watch.same_state(now);
}

void StableAnswerCache::keep_outside(const fs::path& cwd, RepositoryWatch watch) {
  if (!watch.outside) return;
  store(cwd, std::move(watch), StableAnswers{});
}

void StableAnswerCache::keep(const fs::path& cwd, RepositoryWatch watch, StableAnswers answers) {
  // Answers of a repository the walk did not find vouch for nothing the watch sees.
  if (watch.outside) {
    forget(cwd);
    return;
  }
  store(cwd, std::move(watch), std::move(answers));
}

void StableAnswerCache::store(const fs::path& cwd, RepositoryWatch watch, StableAnswers answers) {
  // A file changed within this time before the stats were taken may change again with the same
  // stat (same size, a reused inode, a time stamp of the same clock tick): not proof enough.
  // File systems that keep whole seconds only need two of them.
  bool whole_seconds = true;
  std::int64_t newest = 0;
  for (const auto& f : watch.files) {
    if (!f.exists || (f.folder && f.modified_ns == 0)) continue;
    newest = std::max({newest, f.modified_ns, f.changed_ns});
    if (f.modified_ns % 1'000'000'000 != 0 || f.changed_ns % 1'000'000'000 != 0) whole_seconds = false;
  }
  const std::int64_t settle = whole_seconds ? 2'000'000'000 : 50'000'000;
  bool trusted = newest <= watch.taken_ns - settle;
  // An include names files outside the watch.
  for (const auto& config : watch.config_files) {
    if (!trusted) break;
    auto bytes = tavik::fs::read_stored_file(config, tavik::fs::kStoredFileLimit, "a git configuration file");
    if (!bytes) {
      trusted = false;
    } else if (*bytes && text::ascii_lower(**bytes).find("include") != std::string::npos) {
      trusted = false;
    }
  }
  std::lock_guard lock(mutex_);
  if (!trusted) {
    kept_.erase(cwd);
    return;
  }
  if (kept_.size() >= kMaxFolders && !kept_.contains(cwd)) kept_.clear();
  kept_[cwd] = Kept{std::move(watch), std::move(answers)};
}

void StableAnswerCache::forget(const fs::path& cwd) {
  std::lock_guard lock(mutex_);
  kept_.erase(cwd);
}

}  // namespace tavik::engine::git_context
