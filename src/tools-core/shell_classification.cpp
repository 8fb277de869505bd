/*
 * Answers yes-or-no questions about a shell call by turning its command text into word lists and
 * testing each list on its own. The shell_call functions pull the command out of the tool input,
 * the command functions cut it up through any_segment, and the segment functions judge one list.
 * One matching list makes the answer yes for the whole line. A call that is no shell call with a
 * text command gets no from every question. Nothing is kept between calls.
 */
#include "tools-core/shell_classification.hpp"

#include <array>
#include <optional>

#include "permissions/shell_commands.hpp"
#include "tools-core/shell_words.hpp"

namespace tavik::tools_core {
namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters pass
// through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_operator(std::string_view token) {
  return token == ";" || token == "\n" || token == "&" || token == "&&" || token == "|" || token == "||";
}

// The pointer leads into `input` and is good only while that value lives unchanged. Null stands
// alike for another tool, input that is no object, and a command that is missing or not a string.
const std::string* shell_command_of(std::string_view tool_name, const json::Value& input) {
  if (tool_name != "Bash" && tool_name != "BashTool" && tool_name != "PowerShell" && tool_name != "PowerShellTool") {
    return nullptr;
  }
  if (!input.is_object()) return nullptr;
  auto it = input.find("command");
  if (it == input.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The index of the command word after the prefix words; none when the segment ends first.
std::optional<std::size_t> command_word_index(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string w = lower(words[i]);
    // For `FOO=1 sudo env -i A=b rm x` the index moves past FOO=1, sudo, env, -i and A=b and
    // returns 5, the place of rm. Options of sudo are not skipped: `sudo -u root rm x` stops at
    // -u, and any_segment relies on analyse for the command behind them.
    if (is_env_assignment(words[i]) || w == "sudo" || w == "time" || w == "command" || w == "builtin") {
      ++i;
    } else if (w == "env") {
      ++i;
      while (i < words.size() && (words[i].starts_with("-") || is_env_assignment(words[i]))) ++i;
    } else {
      return i;
    }
  }
  return std::nullopt;
}

bool is_help_word(std::string_view word) {
  const std::string w = lower(word);
  return w == "-h" || w == "-?" || w == "/?" || w == "-whatif" || w == "--help";
}

// `test` must accept an empty list, because a line that ends in an operator, such as `ls;`, leaves
// an empty last segment. The first yes ends the search.
template <class Test>
bool any_segment(std::string_view command, Test&& test) {
  std::vector<std::string> segment;
  for (std::string& token : split_shell_words(command)) {
    if (is_operator(token)) {
      if (test(segment)) return true;
      segment.clear();
    } else {
      segment.push_back(std::move(token));
    }
  }
  // No operator follows the last segment, so the loop above has not tested it yet.
  if (test(segment)) return true;
  // What the line runs besides its plain segments: substitutions, wrapped and nested commands.
  for (const auto& found : permissions::shell_commands::analyse(command).commands) {
    if (test(found.words)) return true;
  }
  return false;
}

}  // namespace

// Lower-casing comes first so that ".EXE" and a qualifier in mixed case match too: "RM.EXE" gives
// "rm". Only one ".exe" goes, so "rm.exe.exe" gives "rm.exe".
std::string normalize_command_name(std::string_view word) {
  std::string name = lower(word);
  if (name.size() > 3 && name.ends_with(".exe")) name.resize(name.size() - 4);
  constexpr std::string_view kQualifier = "microsoft.powershell.management\\";
  while (name.starts_with(kQualifier)) name.erase(0, kQualifier.size());
  return name;
}

namespace {

// `name` already normalized: normalizing it again would strip a second ".exe", and a word
// normalizes once.
bool is_delete_name(std::string_view name) {
  // Entries must be in normalized form or they never match. The array size must equal the number
  // of names: a spare slot would be an empty view, which equals the empty name that ".exe"
  // normalizes to.
  static constexpr std::array<std::string_view, 10> kNames{
      "rm", "rd", "ri", "del", "rmdir", "erase", "unlink", "remove-item", "clear-content", "remove-content"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

bool is_delete_command_name(std::string_view word) { return is_delete_name(normalize_command_name(word)); }

bool segment_mutates_git_stash(const std::vector<std::string>& words) {
  const auto at = command_word_index(words);
  if (!at || lower(words[*at]) != "git") return false;
  const auto sub = git_subcommand_index(words, *at);
  if (!sub || *sub >= words.size() || lower(words[*sub]) != "stash") return false;
  for (std::size_t i = *sub + 1; i < words.size(); ++i) {
    // Options before the action are passed over: `git stash -q list` is judged by list and gives
    // no, while `git stash -q` runs out of words and counts as a bare stash.
    if (words[i].starts_with("-")) continue;
    const std::string action = lower(words[i]);
    return action != "list" && action != "show";
  }
  return true;
}

bool git_discards_files(const std::vector<std::string>& words, std::size_t git_index) {
  const auto sub = git_subcommand_index(words, git_index);
  if (!sub || *sub >= words.size()) return false;
  const std::string name = lower(words[*sub]);
  if (name == "rm") return true;
  if (name == "clean") {
    bool force = false;
    bool dry_run = false;
    for (std::size_t i = *sub + 1; i < words.size(); ++i) {
      const std::string w = lower(words[i]);
      if (w == "-f" || w == "--force") force = true;
      if (w == "-n" || w == "--dry-run") dry_run = true;
      // Short options may be bundled, so each letter counts: `-fdx` forces, and `-fdn` forces but
      // is also a dry run, which wins. Long options are left out because a name like --exclude
      // holds letters that mean nothing here.
      if (w.size() >= 2 && w[0] == '-' && w[1] != '-') {
        if (w.find('f') != std::string::npos) force = true;
        if (w.find('n') != std::string::npos) dry_run = true;
      }
    }
    return force && !dry_run;
  }
  // Only a path that names the whole tree counts: `git checkout -- .` gives yes, `git checkout
  // main` gives no.
  if (name == "restore" || name == "checkout") {
    for (std::size_t i = *sub + 1; i < words.size(); ++i) {
      if (words[i] == "." || words[i] == "./" || words[i] == ":/") return true;
    }
  }
  return false;
}

bool segment_deletes_files(const std::vector<std::string>& words) {
  const auto at = command_word_index(words);
  if (!at) return false;
  const std::string name = normalize_command_name(words[*at]);
  if (is_delete_name(name)) {
    for (const auto& w : words) {
      if (is_help_word(w)) return false;
    }
    return true;
  }
  if (name == "git") return git_discards_files(words, *at);
  if (name == "find") {
    for (std::size_t i = *at + 1; i < words.size(); ++i) {
      const std::string w = lower(words[i]);
      if (w == "-delete") return true;
      // The bound check comes before the look at the next word, since -exec may be the last one.
      if ((w == "-exec" || w == "-execdir") && i + 1 < words.size() && is_delete_command_name(words[i + 1]))
        return true;
    }
    return false;
  }
  // The program may follow options, as in `xargs -0 rm`, so every argument is tried. That also
  // gives yes for `xargs echo rm`.
  if (name == "xargs" || name == "pwsh" || name == "powershell") {
    for (std::size_t i = *at + 1; i < words.size(); ++i) {
      if (is_delete_command_name(words[i])) return true;
    }
  }
  return false;
}

bool command_mutates_git_stash(std::string_view command) { return any_segment(command, segment_mutates_git_stash); }
bool command_deletes_files(std::string_view command) { return any_segment(command, segment_deletes_files); }

bool shell_call_mutates_git_stash(std::string_view tool_name, const json::Value& input) {
  const std::string* command = shell_command_of(tool_name, input);
  return command && command_mutates_git_stash(*command);
}

bool shell_call_deletes_files(std::string_view tool_name, const json::Value& input) {
  const std::string* command = shell_command_of(tool_name, input);
  return command && command_deletes_files(*command);
}

// The other questions use what analyse finds without looking at `confident`, so a no from them has
// to be read together with this answer.
bool shell_call_is_opaque(std::string_view tool_name, const json::Value& input) {
  const std::string* command = shell_command_of(tool_name, input);
  return command && !permissions::shell_commands::analyse(*command).confident;
}

}  // namespace tavik::tools_core
