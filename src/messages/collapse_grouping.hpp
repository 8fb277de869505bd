#pragma once
// Forgiving readers of a shell command line, for telling what a shell tool use searched, read or
// listed: the words of its first command (shell-like quoting, stopping at the first ";", "&" or
// "|"), whether an option takes the next word as its value, and the program a command runs.
// Nothing here runs anything or fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::messages::collapse_grouping {

std::vector<std::string> split_command_words(std::string_view text);
bool option_takes_value(std::string_view word);
// The program's base name, lower-cased, without ".exe"; leading "!" and "sudo" words skipped.
std::optional<std::string> command_program(std::string_view text);

}  // namespace tavik::messages::collapse_grouping
