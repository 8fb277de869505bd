#include "commands/command_words.hpp"

#include "platform/text/text.hpp"

namespace tavik::commands {

std::optional<std::string_view> word_with_space(std::string_view line, std::string_view word) {
  if (!line.starts_with(word)) return std::nullopt;
  const std::string_view rest = line.substr(word.size());
  if (rest.empty()) return rest;
  if (rest.front() != ' ') return std::nullopt;
  return text::trim(rest.substr(1));
}

std::optional<std::string_view> word_with_separator(std::string_view line, std::string_view word) {
  if (!line.starts_with(word)) return std::nullopt;
  std::string_view rest = line.substr(word.size());
  if (!rest.empty() && rest.front() != ' ' && rest.front() != ':') return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
  return text::trim(rest);
}

std::string_view first_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const text::DecodedScalar d = text::decode_at(s, i);
    if (text::is_white_space(d.scalar)) break;
    i += d.length;
  }
  return s.substr(0, i);
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  for (s = text::trim(s); !s.empty(); s = text::trim_start(s.substr(words.back().size()))) words.push_back(first_word(s));
  return words;
}

}  // namespace tavik::commands
