#pragma once
// Two questions about a shell tool call that decide whether it may run where other calls run
// without a question (auto mode, a sub-agent's broker): does it change git's stash, and does it
// delete files or throw away working-tree changes.
//
// Only the shell tools ("Bash", "BashTool", "PowerShell", "PowerShellTool") with a "command" text
// are looked at. Each simple command is judged alone: the segments between ";", line feeds, "&",
// "&&", "|" and "||" of split_shell_words, and besides them every command the line runs as
// permissions::shell_commands finds it (inside substitutions, behind wrappers such as nohup,
// timeout or sudo with its options, in -c scripts, find -exec and xargs, a program given by its
// path by its last component). A segment's command word comes after leading NAME=value words,
// `env` with its options and assignments, and "sudo", "time", "command" and "builtin".
//
//   git stash test: `git stash` with no further word, or whose first word that is not an option
//     is neither list nor show (any case).
//   deletion test: rm, rd, ri, del, rmdir, erase, unlink, remove-item, clear-content,
//     remove-content (normalised: lower case, a trailing ".exe" dropped, the PowerShell
//     management module qualifier dropped) unless a help word (-h, -?, /?, -whatif, --help) is in
//     the segment; `git rm`; `git clean` forced and not a dry run; `git checkout`/`git restore`
//     of ".", "./" or ":/"; find with -delete, or with -exec/-execdir running a deletion; xargs,
//     pwsh and powershell with a deletion word among their arguments.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::tools_core {

bool shell_call_mutates_git_stash(std::string_view tool_name, const json::Value& input);
bool shell_call_deletes_files(std::string_view tool_name, const json::Value& input);

bool command_mutates_git_stash(std::string_view command);
bool command_deletes_files(std::string_view command);

// One segment's words (quotes removed).
bool segment_mutates_git_stash(const std::vector<std::string>& words);
bool segment_deletes_files(const std::vector<std::string>& words);
// `words[git_index]` is git: whether its subcommand throws away files or changes.
bool git_discards_files(const std::vector<std::string>& words, std::size_t git_index);

std::string normalize_command_name(std::string_view word);
bool is_delete_command_name(std::string_view word);

// Whether the call is a shell call whose command could not be taken apart with confidence
// (permissions::shell_commands): such a line is never run without asking.
bool shell_call_is_opaque(std::string_view tool_name, const json::Value& input);

}  // namespace tavik::tools_core
