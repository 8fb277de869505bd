#pragma once
// Where git keeps the ignore rules that do not live in the tree: a repository's info/exclude
// and the user's global excludes file (`core.excludesFile`, by default
// $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore).

#include <optional>
#include <string>
#include <string_view>

namespace tavik::walk {

// The git directory of a working tree whose top is `dir`: `dir/.git` when it is a directory, or
// the target of a `.git` file's "gitdir: " line (worktrees, submodules). Nothing otherwise.
std::optional<std::string> git_dir_of(const std::string& dir);

// `<common git dir>/info/exclude` for a git directory (a linked worktree shares its main
// repository's).
std::string exclude_file_of(const std::string& git_dir);

// The value of core.excludesFile in a git config text, as written (last one wins).
std::optional<std::string> config_excludes_file(std::string_view config_text);

// What the user's environment says about git's global files. Filled at the program's edge.
struct GitEnvironment {
  std::optional<std::string> home;             // HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  static GitEnvironment from_process();
};

// The global excludes file git would read for a repository whose git directory is `git_dir`
// (its own config can name one too), or nothing when no home is known. `~/` is expanded.
std::optional<std::string> global_excludes_file(const GitEnvironment& env, const std::optional<std::string>& git_dir);

}  // namespace tavik::walk
