#pragma once
// Two questions about a shell tool call's command, for approving calls without asking: does it
// touch git's stash in a way that loses work, and is it a destructive git command. Only the tools
// "Bash", "BashTool", "PowerShell" and "PowerShellTool" with a "command" text are inspected; each
// simple command of the text (split at ";", "&", "|", line feeds, "&&" and "||") is judged alone,
// after skipping leading NAME=value words, "sudo", "time", "command", "builtin", "env" with its
// options, and git's own options.

#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::permissions {

// `git stash` with no further word, or whose first non-option word is not list or show
// (compared without regard to case).
bool touches_git_stash(std::string_view tool_name, const json::Value& input);

// `git rm`; `git clean` with a force option ("-f", "--force" or a short cluster holding f) and no
// dry-run option ("-n", "--dry-run" or a cluster holding n); `git checkout` or `git restore` of
// ".", "./" or ":/".
bool is_destructive_git_command(std::string_view tool_name, const json::Value& input);

}  // namespace tavik::permissions
