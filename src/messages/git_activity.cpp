/*
 * Reads a shell command line and reports the git and pull-request work it names. The line is cut
 * into segments at unquoted separators, each segment is split into words, and the words that may
 * stand before the program name are skipped. The program name then picks the git or the gh reader,
 * and both add to one shared result, so the activity of several segments piles up in the order
 * written. The readers walk the same word list by index and check it against the list's length,
 * since a command may stop short.
 */
#include "messages/git_activity.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "messages/collapse_grouping.hpp"

namespace tavik::messages::collapse_grouping {
namespace {

// The segments of a line, split at unquoted ";", "&" and "|".
std::vector<std::string_view> segments(std::string_view line) {
  // The segments are views into the line, so they are valid only while its text lives.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      // A backslash hides the next character inside double quotes but is ordinary inside single
      // quotes, as in a POSIX shell. Without the skip, an escaped quote would end the quoted text
      // early.
      if (c == '\\' && quote == '"') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '\\') {
      ++i;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' || c == '&' || c == '|' || c == '\n') {
      // In "git add . && git push" the first "&" ends "git add . "; the second finds nothing since
      // the last cut, so no empty segment is added.
      if (i > start) out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < line.size()) out.push_back(line.substr(start));
  return out;
}

// A lone "-" is not an option, so it counts as an operand.
bool is_option(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// The words after the subcommand that are not options (nor the values of those that take one).
std::vector<std::string> operands(const std::vector<std::string>& words, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (words[i] == "--") {
      // After "--" the remaining words are operands, even those that start with a dash.
      out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (is_option(words[i])) {
      // "--name=value" carries its value with it; only the separate form makes the next word a
      // value to skip.
      if (words[i].find('=') == std::string::npos && option_takes_value(words[i])) ++i;
      continue;
    }
    out.push_back(words[i]);
  }
  return out;
}

std::optional<std::string> option_value(const std::vector<std::string>& words, std::size_t from,
                                        std::initializer_list<std::string_view> names) {
  for (std::size_t i = from; i < words.size(); ++i)
    for (std::string_view name : names) {
      // The earliest matching word wins, whatever the order of the names. An option that ends the
      // line has no value and does not match here.
      if (words[i] == name && i + 1 < words.size()) return words[i + 1];
      if (words[i].starts_with(std::string(name) + "=")) return words[i].substr(name.size() + 1);
    }
  return std::nullopt;
}

bool has_word(const std::vector<std::string>& words, std::size_t from, std::string_view w) {
  return std::find(words.begin() + static_cast<std::ptrdiff_t>(std::min(from, words.size())), words.end(), w) !=
         words.end();
}

// The first operand that is wholly a number once its path and "#" are cut off: "pull/42" and "#42"
// both give 42. "42x" and a number too large for 64 bits are passed over, and 0 means that none
// was found.
std::uint64_t pr_number(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    std::string_view digits = a;
    if (const std::size_t slash = digits.rfind('/'); slash != std::string_view::npos) digits.remove_prefix(slash + 1);
    if (digits.starts_with('#')) digits.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return n;
  }
  return 0;
}

void read_git(const std::vector<std::string>& words, std::size_t at, GitActivity& out) {
  // Global options before the subcommand: "-C dir", "-c key=value".
  while (at < words.size() && is_option(words[at])) at += (words[at] == "-C" || words[at] == "-c") ? 2 : 1;
  // The step of two above can carry the index past the end, as with a final "-C".
  if (at >= words.size()) return;
  const std::string& sub = words[at];
  const std::vector<std::string> args = operands(words, at + 1);
  if (sub == "commit") {
    out.any = true;
    const std::string detail = option_value(words, at + 1, {"-m", "--message"}).value_or("");
    out.commits.push_back({has_word(words, at + 1, "--amend") ? "amended" : "committed", detail});
  } else if (sub == "cherry-pick") {
    out.any = true;
    for (const std::string& a : args) out.commits.push_back({"cherry-picked", a});
  } else if (sub == "push") {
    out.any = true;
    // "git push origin main" or "origin HEAD:main": the branch is the refspec's destination.
    if (args.size() >= 2) {
      // Operand 0 is the remote, so the refspecs start at 1.
      for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view ref = args[i];
        // "HEAD:refs/heads/main" loses its source, then the 11 characters of "refs/heads/", and
        // leaves "main".
        if (const std::size_t colon = ref.find(':'); colon != std::string_view::npos) ref.remove_prefix(colon + 1);
        if (ref.starts_with('+')) ref.remove_prefix(1);
        if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
        if (!ref.empty()) out.pushed_branches.emplace_back(ref);
      }
    }
  } else if (sub == "merge" || sub == "rebase") {
    // Returns before the flag is set, so these two forms leave no trace in the result.
    if (has_word(words, at + 1, "--abort") || has_word(words, at + 1, "--continue")) return;
    out.any = true;
    if (!args.empty()) out.merges.push_back({sub == "merge" ? "merged" : "rebased", args.front()});
  }
}

void read_gh(const std::vector<std::string>& words, std::size_t at, GitActivity& out) {
  if (at + 1 >= words.size() || words[at] != "pr") return;
  static constexpr std::pair<std::string_view, std::uint8_t> kKinds[] = {
      {"create", 0}, {"edit", 1}, {"merge", 2}, {"comment", 3}, {"close", 4}, {"ready", 5}};
  for (const auto& [name, code] : kKinds)
    if (words[at + 1] == name) {
      out.any = true;
      // "create" sets the flag but adds no operation. "gh pr merge 42" adds number 42 with code 2.
      if (code != 0) out.pr_operations.push_back({pr_number(operands(words, at + 2)), code});
      return;
    }
}

}  // namespace

GitActivity read_git_activity(std::string_view command) {
  GitActivity out;
  for (std::string_view segment : segments(command)) {
    const std::vector<std::string> words = split_command_words(segment);
    std::size_t at = 0;
    // Skips prefixes and assignments: in "A=1 sudo git push" the program is word 2. An option
    // holding "=" is not an assignment and stops the skipping.
    while (at < words.size() && (words[at] == "sudo" || words[at] == "!" ||
                                 (words[at].find('=') != std::string::npos && !is_option(words[at]))))
      ++at;
    if (at >= words.size()) continue;
    const std::optional<std::string> program = command_program(words[at]);
    if (program == "git") read_git(words, at + 1, out);
    else if (program == "gh") read_gh(words, at + 1, out);
  }
  return out;
}

}  // namespace tavik::messages::collapse_grouping
