// sed, ed, ex and vim: the commands they run through a shell (sed's `e`, the editors' `!`), and
// where they read their commands from.

#include "permissions/shell_commands/analyser.hpp"

namespace tavik::permissions::shell_commands::detail {

// sed runs commands through the `e` command and the `e` flag of `s` (GNU); --sandbox refuses
// both. A script from a stream is not on the line; a named script file is its own business.
void Analyser::sed(const std::vector<Word>& w) {
  std::vector<const Word*> scripts;
  std::vector<Word> attached;  // scripts given inside an option word
  attached.reserve(w.size());
  bool from_option = false;
  bool sandbox = false;
  bool script_files = false;  // -f: a script in a file, which may run commands as one on the line may
  std::size_t j = 1;
  for (; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--") {
      ++j;
      break;
    }
    if (t.starts_with("--")) {
      if (t == "--sandbox") sandbox = true;
      if (t == "--expression" || t == "--file") {
        from_option = true;
        if (j + 1 >= w.size()) {
          out_.confident = false;
        } else if (t == "--expression") {
          scripts.push_back(&w[j + 1]);
        } else if (is_fed_stream(w[j + 1])) {
          out_.confident = false;
        } else {
          script_files = true;
        }
        ++j;
      } else if (t.starts_with("--expression=")) {
        from_option = true;
        attached.push_back(Word{t.substr(13), w[j].dynamic, w[j].quoted});
      } else if (t.starts_with("--file=")) {
        from_option = true;
        if (is_fed_stream(Word{t.substr(7), w[j].dynamic, false})) out_.confident = false;
        script_files = true;
      } else if (t == "--line-length") {
        ++j;
      }
      continue;
    }
    if (t.size() < 2 || t[0] != '-') continue;  // an input file (the script, when first)
    for (std::size_t k = 1; k < t.size(); ++k) {
      const char letter = t[k];
      if (letter == 'i') break;  // -i[SUFFIX]: the rest of the word is the suffix
      if (letter != 'e' && letter != 'f' && letter != 'l') continue;
      const bool has_rest = k + 1 < t.size();
      if (letter == 'l') {
        if (!has_rest) ++j;
        break;
      }
      from_option = true;
      const Word value = has_rest ? Word{t.substr(k + 1), w[j].dynamic, w[j].quoted}
                                  : (j + 1 < w.size() ? w[j + 1] : Word{"", true, false});
      if (!has_rest) ++j;
      if (letter == 'e') {
        attached.push_back(value);
      } else if (is_fed_stream(value)) {
        out_.confident = false;
      } else {
        script_files = true;
      }
      break;
    }
  }
  if (!from_option) {
    // The first operand is the script.
    std::size_t k = 1;
    for (; k < w.size(); ++k) {
      const std::string& t = w[k].text;
      if (t == "--") {
        ++k;
        break;
      }
      if (t.size() < 2 || t[0] != '-') break;
      if (t == "--line-length" || t == "-l") ++k;
    }
    if (k >= w.size()) {
      out_.confident = false;  // no script at all: sed fails, or reads it from nowhere we see
      return;
    }
    scripts.push_back(&w[k]);
  }
  for (const Word& a : attached) scripts.push_back(&a);
  if (sandbox) return;
  if (script_files) out_.script_file = true;
  for (const Word* script : scripts) {
    if (script->dynamic || sed_script_runs_commands(script->text)) out_.confident = false;
  }
}

// Whether a sed script holds an `e` command or an `s` command with the `e` flag. A script
// this reading cannot follow counts as one that does.
bool Analyser::sed_script_runs_commands(std::string_view s) {
  std::size_t i = 0;
  const auto at_end = [&] { return i >= s.size(); };
  const auto skip_blanks = [&] {
    while (!at_end() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  const auto to_line_end = [&] {
    while (!at_end() && s[i] != '\n') ++i;
  };
  // A text ended by an unescaped `delim` (regex, replacement); false when it never ends.
  const auto delimited = [&](char delim) {
    while (!at_end()) {
      if (s[i] == '\\') {
        i += 2;
        continue;
      }
      if (s[i] == delim) {
        ++i;
        return true;
      }
      ++i;
    }
    return false;
  };
  const auto address = [&]() -> bool {
    if (at_end()) return true;
    if (s[i] >= '0' && s[i] <= '9') {
      while (!at_end() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '~')) ++i;
    } else if (s[i] == '$') {
      ++i;
    } else if (s[i] == '/' || s[i] == '\\') {
      char delim = '/';
      if (s[i] == '\\') {
        if (i + 1 >= s.size()) return false;
        delim = s[++i];
      }
      ++i;
      if (!delimited(delim)) return false;
      while (!at_end() && (s[i] == 'I' || s[i] == 'M')) ++i;
    }
    return true;
  };
  while (true) {
    while (!at_end() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == ';' || s[i] == '}')) ++i;
    if (at_end()) return false;
    if (s[i] == '#') {
      to_line_end();
      continue;
    }
    if (!address()) return true;
    skip_blanks();
    if (!at_end() && s[i] == ',') {
      ++i;
      skip_blanks();
      if (!at_end() && (s[i] == '+' || s[i] == '~')) ++i;
      if (!address()) return true;
      skip_blanks();
    }
    while (!at_end() && (s[i] == '!' || s[i] == ' ' || s[i] == '\t')) ++i;
    if (at_end()) return true;  // an address without a command
    const char command = s[i++];
    switch (command) {
      case '{':
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F':
        break;
      case 'q':
      case 'Q':
      case 'l':
      case 'L':
        skip_blanks();
        while (!at_end() && s[i] >= '0' && s[i] <= '9') ++i;
        break;
      case 'e':
        return true;
      case 'a':
      case 'i':
      case 'c':
        // Text to the end of the line; a backslash before the line feed goes on to the next.
        while (!at_end()) {
          if (s[i] == '\\' && i + 1 < s.size()) {
            i += 2;
            continue;
          }
          if (s[i] == '\n') break;
          ++i;
        }
        break;
      case ':':
      case 'b':
      case 't':
      case 'T':
      case 'v':
        while (!at_end() && s[i] != '\n' && s[i] != ';') ++i;
        break;
      case 'r':
      case 'R':
      case 'w':
      case 'W':
        to_line_end();
        break;
      case 's': {
        if (at_end() || s[i] == '\n' || s[i] == '\\') return true;
        const char delim = s[i++];
        if (!delimited(delim) || !delimited(delim)) return true;
        while (!at_end()) {
          const char flag = s[i];
          if (flag == 'e') return true;
          if (flag == 'w') {
            to_line_end();
            break;
          }
          if (std::string_view("gpiImM0123456789").find(flag) == std::string_view::npos) break;
          ++i;
        }
        break;
      }
      case 'y': {
        if (at_end() || s[i] == '\n' || s[i] == '\\') return true;
        const char delim = s[i++];
        if (!delimited(delim) || !delimited(delim)) return true;
        break;
      }
      default:
        return true;
    }
  }
}

// vim, vi, nvim and ex run ex commands given with -c, --cmd and +{command}: inline programs
// (`:!rm m` runs a shell). -S and -s read a script or keys from a file. ex, and vim in Ex mode
// (-e, -E), read their commands from standard input, and vim reads keys from it when the line
// feeds it: those commands are not on the line.
void Analyser::editor(std::string_view name, const std::vector<Word>& w) {
  if (name == "ex" || stdin_fed_) out_.confident = false;
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--") break;
    if (t == "-c" || t == "--cmd" || (t.size() > 1 && t[0] == '+' && t.find_first_not_of("0123456789", 1) != std::string::npos))
      out_.inline_program = true;
    if ((t == "-S" || t == "-s" || t == "-W" || t == "-w") && j + 1 < w.size()) {
      if (t[1] == 'S' || t[1] == 's') command_file(w[j + 1]);
      ++j;
    }
    if (one_of(t, {"-e", "-E", "-es", "-Es", "-se", "-sE"})) out_.confident = false;  // ex commands from standard input
    if (t == "-u" && j + 1 < w.size()) {
      // A start-up file instead of the user's vimrc: its commands run, `!` among them.
      if (!one_of(w[j + 1].text, {"NONE", "NORC", "DEFAULTS"})) command_file(w[j + 1]);
      ++j;
    }
  }
}

// ed reads its commands, `!` among them, from standard input: whatever feeds it, they are not
// on the line.
void Analyser::ed(const std::vector<Word>& w) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    if (one_of(w[j].text, {"-V", "--version", "-h", "--help"})) return;
  }
  out_.confident = false;
}

}  // namespace tavik::permissions::shell_commands::detail
