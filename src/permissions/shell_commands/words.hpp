#pragma once
// The words of a shell command line as the analyser reads them, and what a word can say about the
// code a line runs: an assignment's name, a file that is in truth a stream the line feeds, the
// variables through which a shell, git or an interpreter reads code.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::permissions::shell_commands::detail {

struct Word {
  std::string text;
  bool dynamic = false;   // holds an expansion, substitution or glob: its text is not what runs
  bool quoted = false;    // some part was quoted or escaped
  bool expanded = false;  // holds an expansion or substitution (more than a glob or braces)
};

struct Heredoc {
  std::string delimiter;
  bool expands = true;  // unquoted delimiter: the body's substitutions run
  bool strip_tabs = false;
};

bool is_name_start(char c);
bool is_name_char(char c);

// NAME=value or NAME+=value (the shell appends); the name is what comes before.
std::string_view assigned_name(const Word& w);
bool is_assignment(const Word& w);

bool one_of(std::string_view w, std::initializer_list<std::string_view> names);
bool one_of(std::string_view w, const std::vector<std::string_view>& names);

// Whether a file operand through which a program would read code is in truth its standard input
// or another stream the line feeds: "-", /dev/stdin, /dev/fd/N, /proc/<pid>/fd/N (however the
// path is spelt), or a word known only when the line runs (a process substitution, a variable).
bool is_fed_stream(const Word& w);

// Environment variables through which a shell, git or an interpreter reads code from a file or
// from the variable itself: an assignment of one hides what the line runs.
bool names_code_variable(std::string_view name);

// Environment variables whose value is a command git and others run through a shell: the value
// is judged as a script of its own.
bool names_command_variable(std::string_view name);

// Environment variables that name libraries the dynamic loader (or the C library) loads into
// whatever program runs, a system program as much as any other: code in a file, out of sight as
// a script file is.
bool names_library_variable(std::string_view name);

// Environment variables that hold make's options (and variable settings, SHELL= among them).
bool names_make_flags_variable(std::string_view name);

}  // namespace tavik::permissions::shell_commands::detail
