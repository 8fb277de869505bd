/*
 * Works out which files hold git's ignore rules outside the work tree: the repository's
 * info/exclude and the user's global excludes file. git_dir_of finds the git directory, which
 * exclude_file_of and global_excludes_file then take as their starting point. The global lookup
 * scans up to three config files with a small line parser and falls back to git's default
 * location. Paths are joined as text and not normalized, and a returned excludes path need not
 * exist.
 */
#include "walk/git_paths.hpp"
#include "platform/base/environment.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavik::walk {

namespace {

// nullopt means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string join_path(const std::string& dir, std::string_view rest) {
  // An absolute second part replaces the directory, which lets pointers stored in git's files be
  // either absolute or relative.
  if (!rest.empty() && rest.front() == '/') return std::string(rest);
  if (dir.empty() || dir.back() == '/') return dir + std::string(rest);
  return dir + "/" + std::string(rest);
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A config value: quotes removed, backslash escapes resolved, comments cut.
std::string config_value(std::string_view raw) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    // Comment signs count only outside quotes: `"a#b" ; note` yields `a#b`.
    if (!quoted && (c == '#' || c == ';')) break;
    // An escaped quote is added as text without toggling `quoted`. A backslash that ends the line
    // has nothing to escape and is kept.
    if (c == '\\' && i + 1 < raw.size()) {
      const char n = raw[++i];
      out.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n);
      continue;
    }
    out.push_back(c);
  }
  return std::string(trim_blanks(out));
}

}  // namespace

std::optional<std::string> git_dir_of(const std::string& dir) {
  const std::string dot_git = join_path(dir, ".git");
  struct stat st {};
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return dot_git;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // In linked worktrees and submodules .git is a file that points elsewhere. In "/w/a", the text
  // "gitdir: ../r/.git/worktrees/a" gives "/w/a/../r/.git/worktrees/a"; the target is not checked.
  auto text = read_small_file(dot_git);
  if (!text) return std::nullopt;
  std::string_view t = trim_blanks(*text);
  constexpr std::string_view kPrefix = "gitdir:";
  if (t.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  return join_path(dir, trim_blanks(t.substr(kPrefix.size())));
}

std::string exclude_file_of(const std::string& git_dir) {
  std::string common = git_dir;
  // A linked worktree shares info/exclude with its main repository through "commondir". With
  // "../.." in "/r/.git/worktrees/a", the result is "/r/.git/worktrees/a/../../info/exclude".
  // Without that file, the git directory itself is used.
  if (auto text = read_small_file(join_path(git_dir, "commondir"))) {
    const auto target = trim_blanks(*text);
    if (!target.empty()) common = join_path(git_dir, target);
  }
  return join_path(common, "info/exclude");
}

// Returns nullopt when the key is never set but an empty string when it is set to nothing;
// global_excludes_file treats the two differently. Section and key names match in any ASCII case.
std::optional<std::string> config_excludes_file(std::string_view text) {
  std::optional<std::string> found;
  bool in_core = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      const std::string section =
          lower(trim_blanks(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
      // The whole bracket text is compared, so a subsection such as `[core "x"]` does not count as
      // core.
      in_core = section == "core";
      if (close == std::string_view::npos) continue;
      // A setting may follow the header on the same line, as in `[core] excludesFile = x`.
      line = trim_blanks(line.substr(close + 1));
      if (line.empty()) continue;
    }
    if (!in_core) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim_blanks(line.substr(0, eq))) != "excludesfile") continue;
    // Scanning continues after a match, so the last assignment in the text wins.
    found = config_value(line.substr(eq + 1));
  }
  return found;
}

GitEnvironment GitEnvironment::from_process() {
  GitEnvironment env;
  if (auto home = tavik::env::non_empty("HOME")) env.home = std::move(*home);
  if (auto xdg = tavik::env::non_empty("XDG_CONFIG_HOME")) env.xdg_config_home = std::move(*xdg);
  return env;
}

std::optional<std::string> global_excludes_file(const GitEnvironment& env, const std::optional<std::string>& git_dir) {
  std::optional<std::string> xdg_git;
  if (env.xdg_config_home) {
    xdg_git = join_path(*env.xdg_config_home, "git");
  } else if (env.home) {
    xdg_git = join_path(*env.home, ".config/git");
  }
  // Later files override earlier ones, as git reads them: XDG config, ~/.gitconfig, the repository's.
  std::optional<std::string> configured;
  auto consider = [&](const std::optional<std::string>& path) {
    if (!path) return;
    if (auto text = read_small_file(*path)) {
      // A file that does not set the key leaves the earlier value in place; one that sets it to
      // nothing replaces that value with an empty string.
      if (auto value = config_excludes_file(*text)) configured = std::move(value);
    }
  };
  consider(xdg_git ? std::optional<std::string>(join_path(*xdg_git, "config")) : std::nullopt);
  consider(env.home ? std::optional<std::string>(join_path(*env.home, ".gitconfig")) : std::nullopt);
  if (git_dir && is_dir(*git_dir)) consider(join_path(*git_dir, "config"));

  if (configured) {
    // An explicitly empty setting means no global file, so the default below is not used.
    if (configured->empty()) return std::nullopt;
    // Only a leading "~/" is expanded: with home "/h", "~/ig" becomes "/h/ig". Without a known
    // home the path cannot be resolved.
    if (configured->rfind("~/", 0) == 0) {
      if (!env.home) return std::nullopt;
      return join_path(*env.home, std::string_view(*configured).substr(2));
    }
    return configured;
  }
  if (!xdg_git) return std::nullopt;
  // With nothing configured, the default is git/ignore under XDG_CONFIG_HOME, or
  // ~/.config/git/ignore.
  return join_path(*xdg_git, "ignore");
}

}  // namespace tavik::walk
