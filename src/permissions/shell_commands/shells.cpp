// Shells and the shell's own builtins that run code: -c scripts, script files, assignments of
// variables that make a program run code, trap, eval.

#include "permissions/shell_commands/analyser.hpp"

#include "permissions/shell_runtime.hpp"
#include "platform/text/decimal.hpp"

namespace tavik::permissions::shell_commands::detail {

// An assignment that makes a shell or another program read code the line does not show.
void Analyser::assignment(const Word& w, int level) { assignment(assigned_name(w), w, level); }

void Analyser::assignment(std::string_view name, const Word& w, int level) {
  std::string_view value = std::string_view(w.text).substr(w.text.find('=') + 1);
  if (names_code_variable(name)) {
    out_.confident = false;
  } else if (names_library_variable(name)) {
    if (!value.empty()) out_.script_file = true;
  } else if (names_make_flags_variable(name)) {
    make_flags(w, value, level);
  } else if (names_command_variable(name)) {
    if (w.dynamic) {
      out_.confident = false;
      return;
    }
    if (name == "LESSOPEN" || name == "LESSCLOSE") {
      // less pipes the output of "|command" (or "||command"), and a "-" after the bar has it
      // filter standard input as well: what follows is the command.
      while (value.starts_with('|')) value.remove_prefix(1);
      if (value.starts_with('-')) value.remove_prefix(1);
    }
    script(value, true, level + 1);
  }
}

// make reads its options and command-line variables from MAKEFLAGS as well, a first word without
// a dash being a cluster of option letters.
void Analyser::make_flags(const Word& w, std::string_view value, int level) {
  if (w.dynamic) {
    out_.confident = false;
    return;
  }
  std::vector<Word> words{Word{"make"}};
  for (const std::string& word : shell_runtime::ascii_words(value)) words.push_back(Word{word, false, w.quoted});
  if (words.size() > 1 && !words[1].text.starts_with('-') && words[1].text.find('=') == std::string::npos) {
    words[1].text.insert(0, "-");
  }
  make(words, level);
}

// trap [-lp] [action condition...]: the action is a script the shell runs later.
void Analyser::trap(const std::vector<Word>& w, int level) {
  std::size_t j = 1;
  while (j < w.size() && (w[j].text == "-l" || w[j].text == "-p" || w[j].text == "-lp" || w[j].text == "-pl")) ++j;
  if (j < w.size() && w[j].text == "--") ++j;
  // One operand, or a number first: every operand is a condition to reset.
  if (w.size() - j < 2 || (text::is_ascii_digits(w[j].text) && !w[j].dynamic)) return;
  if (w[j].dynamic) {
    out_.confident = false;
    return;
  }
  if (w[j].text != "-") script(w[j].text, true, level + 1);
}

// The words from `from` on, joined by blanks and run as a script (eval, watch); a word known
// only when the line runs makes the script unknown.
void Analyser::joined_script(const std::vector<Word>& w, std::size_t from, int level) {
  std::string joined;
  for (std::size_t k = from; k < w.size(); ++k) {
    if (w[k].dynamic) out_.confident = false;
    if (k > from) joined += ' ';
    joined += w[k].text;
  }
  script(joined, true, level + 1);
}

void Analyser::shell(const std::vector<Word>& w, int level) {
  bool runs_string = false;
  bool reads_stdin = false;
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--" || t == "-") {
      ++j;
      break;
    }
    if (t.starts_with("--")) {
      if (one_of(t, {"--rcfile", "--init-file"})) {
        if (j + 1 >= w.size() || is_fed_stream(w[j + 1])) out_.confident = false;
        j += 2;
        continue;
      }
      ++j;
      continue;
    }
    if (t.size() < 2 || (t[0] != '-' && t[0] != '+')) break;
    if (t.find('c') != std::string::npos) runs_string = true;
    if (t.find('s') != std::string::npos) reads_stdin = true;
    j += (t.find_first_of("oO") != std::string::npos) ? 2 : 1;
  }
  if (j >= w.size() || reads_stdin) {
    out_.confident = false;  // the script comes from standard input
    return;
  }
  if (!runs_string) {
    command_file(w[j]);  // a script file, or one fed through a stream
    return;
  }
  if (w[j].dynamic) {
    out_.confident = false;
    return;
  }
  script(w[j].text, true, level + 1);
}

}  // namespace tavik::permissions::shell_commands::detail
