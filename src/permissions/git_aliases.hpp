#pragma once
// git's aliases as git itself would see them from a working directory, read from its
// configuration files without running git: the system file, the user's files and the
// repository's own config (a repository can define `alias.x = !rm -rf ~`, which `git x` runs).
//
// Files are read in git's order, a later definition winning: /etc/gitconfig, the XDG file
// (`$XDG_CONFIG_HOME/git/config`, else `<home>/.config/git/config`), `<home>/.gitconfig`, the
// repository's `config` (found by walking up from the working directory to a `.git` folder or a
// `.git` file naming one; a linked worktree's common folder is followed) and its
// `config.worktree`. Include directives are not followed: a file that has one makes every name it
// does not define itself unknown, so a command using it is asked about rather than trusted.

#include <filesystem>
#include <optional>
#include <string>

#include "permissions/shell_commands.hpp"

namespace tavik::permissions::git_aliases {

struct Sources {
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> xdg_config_home;
  std::filesystem::path system_file = "/etc/gitconfig";
};

// Reads the files once, on the first question.
shell_commands::GitAliasLookup lookup(Sources sources);

// Sources with home and XDG folder taken from HOME and XDG_CONFIG_HOME.
Sources sources_from_environment(std::filesystem::path working_dir);

}  // namespace tavik::permissions::git_aliases
