#pragma once
// Pure text operations on shell commands and tool calls: splitting a command into words and
// operator tokens, recognising an environment assignment, finding git's subcommand behind its
// global options, the input-schema problem text, and the input keys that summarise a call of a tool in one line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/schema.hpp"

namespace tavik::tools_core {

// The text the model reads when a call's input fails its tool's input schema.
using tool::format_schema_issues;

// Words (quotes and escapes removed) and the operators ";", "\n", "&", "&&", "|", "||". Tokens
// are never empty; an unterminated quote simply ends with the input.
std::vector<std::string> split_shell_words(std::string_view command);

// NAME=value: "=" after the first character, a first character that is not a digit, and only
// ASCII letters, digits and "_" before the first "=".
bool is_env_assignment(std::string_view word);

// The index of git's subcommand after the git word at `git_index`, skipping git's global options
// (those that take a value skip it too); nullopt when there is none.
std::optional<std::size_t> git_subcommand_index(const std::vector<std::string>& words, std::size_t git_index);

// The keys whose values summarise a call of `tool_name`; an empty list for a tool with none;
// nullopt for a tool the table does not know.
std::optional<std::vector<std::string_view>> summary_input_keys(std::string_view tool_name);

}  // namespace tavik::tools_core
