#pragma once
// How a typed line names a command and where its argument starts. The line given is the composer
// text with trailing white space removed; command words are case-sensitive.
//
//   word_with_space("/fast ON", "/fast")             -> "ON"
//   word_with_space("/fast:on", "/fast")             -> nullopt (only a space may follow)
//   word_with_separator("/review:--base x", "/review") -> "--base x"

#include <optional>
#include <string_view>
#include <vector>

namespace tavik::commands {

// The line is `word`, or `word` and one space: the rest, trimmed (empty: no argument).
std::optional<std::string_view> word_with_space(std::string_view line, std::string_view word);

// The line is `word`, or `word` followed by a space or a colon: the rest after every space and
// colon, trimmed.
std::optional<std::string_view> word_with_separator(std::string_view line, std::string_view word);

// The text up to its first white space (Unicode White_Space).
std::string_view first_word(std::string_view s);

// The words of `s`, split at runs of white space.
std::vector<std::string_view> split_words(std::string_view s);

}  // namespace tavik::commands
