/*
 * Splits shell text into words and derives a program name from them, working on the text alone.
 * The splitter reads up to the first separator outside quotes, and the program lookup runs on its
 * result, so both see just the first command. The option test is for callers that walk the words
 * and must step over an option's value.
 */
#include "messages/collapse_grouping.hpp"

#include <array>

#include "platform/text/text.hpp"

namespace tavik::messages::collapse_grouping {
namespace {

// Words are lower-cased before the comparison, so an entry with a capital would never match.
constexpr std::array<std::string_view, 31> kValueOptions = {"-c",
                                                            "-e",
                                                            "-f",
                                                            "-g",
                                                            "-i",
                                                            "-m",
                                                            "-n",
                                                            "-p",
                                                            "-s",
                                                            "-x",
                                                            "--file",
                                                            "--glob",
                                                            "--path",
                                                            "--skip",
                                                            "--type",
                                                            "--bytes",
                                                            "--depth",
                                                            "--iglob",
                                                            "--lines",
                                                            "--filter",
                                                            "--format",
                                                            "--regexp",
                                                            "--context",
                                                            "--exclude",
                                                            "--include",
                                                            "--pattern",
                                                            "--type-not",
                                                            "--max-count",
                                                            "--literalpath",
                                                            "--after-context",
                                                            "--before-context"};

// One character is enough to test, since "&&" and "||" begin with a separator too. A line feed is
// not one: it merely ends a word.
bool is_separator(char32_t c) { return c == '&' || c == ';' || c == '|'; }

}  // namespace

// Quotes are removed and what touches them is joined: a"b c"d is the single word ab cd. An
// unclosed quote runs to the end of the text, and the word gathered so far is still returned.
std::vector<std::string> split_command_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_single = false, in_double = false;
  auto finish = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    // A moved-from string has no guaranteed content, so it is cleared before the next word.
    word.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const text::DecodedScalar d = text::decode_at(text, i);
    const char32_t c = d.scalar;
    const std::string_view raw = text.substr(i, d.length);
    if (c == '\\' && !in_single) {
      // A backslash with nothing after it stands for itself.
      if (i + d.length >= text.size()) {
        word.push_back('\\');
        break;
      }
      const text::DecodedScalar n = text::decode_at(text, i + d.length);
      const char32_t next = n.scalar;
      const bool taken =
          in_double ? (next == '"' || next == '$' || next == '\\' || next == '`')
                    : (text::is_white_space(next) || next == '"' || next == '\'' || is_separator(next) || next == '\\');
      if (taken) {
        word.append(text.substr(i + d.length, n.length));
        i += d.length + n.length;
      } else {
        // The backslash stays and the next character is read by the rules on its own.
        word.push_back('\\');
        i += d.length;
      }
      continue;
    }
    if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (!in_single && !in_double && text::is_white_space(c)) {
      finish();
    } else if (!in_single && !in_double && is_separator(c)) {
      // Text that starts with a separator therefore yields no words.
      finish();
      return words;
    } else {
      word.append(raw);
    }
    i += d.length;
  }
  finish();
  return words;
}

bool option_takes_value(std::string_view word) {
  // Tested before lower-casing, because "-a" and "-b" must not count as taking a value.
  if (word == "-A" || word == "-B") return true;
  const std::string lower = text::ascii_lower(word);
  // The whole word must match, so "--context=3", which carries its own value, gives false.
  for (std::string_view o : kValueOptions) {
    if (o == lower) return true;
  }
  return false;
}

// For "sudo /usr/bin/Grep.EXE x" the first word is skipped, the second loses its directory, is
// lower-cased and then loses its suffix, which gives "grep".
std::optional<std::string> command_program(std::string_view text) {
  for (const std::string& w : split_command_words(text)) {
    std::string_view word = w;
    while (word.starts_with('!')) word.remove_prefix(1);
    if (text::ascii_iequals(word, "sudo")) continue;
    // Both slashes are searched for, so C:\Tools\rg.exe, whose backslashes survive the splitter,
    // gives "rg".
    const std::size_t sep = word.find_last_of("/\\");
    if (sep != std::string_view::npos) word = word.substr(sep + 1);
    std::string program = text::ascii_lower(word);
    if (program.size() >= 4 && program.ends_with(".exe")) program.resize(program.size() - 4);
    return program;
  }
  // Reached when there are no words, or none besides "sudo".
  return std::nullopt;
}

}  // namespace tavik::messages::collapse_grouping
