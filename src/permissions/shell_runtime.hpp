#pragma once
// Cutting a shell command into words without running a shell, for matching it against command
// prefix rules, and classifying words.
//
// The splitter is deliberately conservative: it understands plain words, single and double
// quotes, backslash escapes and "&&", and refuses everything else a shell could do with the text
// (pipes, ";", redirections, subshells, `...` and $(...) substitutions, background "&", line
// breaks). A refused command never matches a prefix rule, so a rule such as `git status:*`
// cannot be stretched over `git status; rm -rf ~`.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik::permissions::shell_runtime {

using Words = std::vector<std::string>;

// The outcome of splitting one command.
struct CommandChain {
  enum class Kind { Single, Chain, Unsupported };
  Kind kind = Kind::Unsupported;
  // Single: one segment with at least one word. Chain: two or more non-empty segments, in order.
  std::vector<Words> segments;

  bool unsupported() const { return kind == Kind::Unsupported; }
};

CommandChain split_command_chain(std::string_view command);

// The first word as it stands in the command (quotes kept): a quoted first word runs through its
// closing quote (or to the end when there is none); otherwise up to the first ASCII white space.
std::optional<std::string> first_command_word(std::string_view command);

// sh, bash, zsh, fish, csh, tcsh, ksh, dash, cmd, powershell, pwsh, env, xargs, nice, stdbuf,
// nohup, timeout, time, sudo, doas, pkexec: compared ignoring ASCII case, after removing
// surrounding quotes, any directory part (`/` or `\`) and a trailing ".exe".
bool is_shell_or_launcher(std::string_view word);

// NAME=value with NAME an identifier (ASCII letter or '_', then letters, digits, '_').
bool is_env_assignment(std::string_view word);

// Lower-case ASCII letters and digits in '-'-separated non-empty pieces, starting with a letter:
// run, build-all, x2 (not Run, --force, -x, build-, a--b, 2fa).
bool is_plain_subcommand(std::string_view word);

// On a text of words separated by ASCII white space: the program (first word) when it is a
// plain word and not a shell or launcher; none after a leading environment assignment.
std::optional<std::string> generalizable_program(std::string_view command);
// The program and its subcommand ("git commit") when the second word is a plain word; none after
// a leading environment assignment. The program itself is not examined.
std::optional<std::string> generalizable_program_and_subcommand(std::string_view command);

// The words of a text split at runs of ASCII white space (space, tab, LF, FF, CR).
Words ascii_words(std::string_view text);

}  // namespace tavik::permissions::shell_runtime
