// The places where bash itself evaluates text as code beyond the command line: arithmetic (and
// with it every array subscript and substring offset), prompt expansion, indirection and name
// references, the callbacks of compgen, complete and mapfile, and the builtins that take a
// variable name, subscript and all.
//
// Arithmetic is the deep one: a name in it stands for the variable's value, which bash evaluates
// as arithmetic in its turn, and a subscript met there is expanded, command substitutions
// included. `a='y[$(rm m)]'; echo $((a))` runs rm though no substitution is on the line where it
// runs. Only numbers and operators can be known from the line.

#include "permissions/shell_commands/analyser.hpp"

namespace tavik::permissions::shell_commands::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether arithmetic text holds only numbers (in any base: 0x1f, 8#17, 64#_@) and operators,
// and the parameters that are always numbers ($#, $?, $$, $!).
bool only_numbers(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      while (i + 1 < text.size() && (is_name_char(text[i + 1]) || text[i + 1] == '#' || text[i + 1] == '@')) ++i;
    } else if (is_name_start(c) || c == '`' || c == '\\' || c == '\'' || c == '"') {
      return false;
    } else if (c == '$') {
      if (i + 1 >= text.size() || std::string_view("#?$!").find(text[i + 1]) == std::string_view::npos) return false;
      ++i;
    }
  }
  return true;
}

// The end of a subscript that starts at `open` (a '['): the matching ']', or npos.
std::size_t subscript_end(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t k = open; k < s.size(); ++k) {
    if (s[k] == '[') ++depth;
    if (s[k] == ']' && --depth == 0) return k;
  }
  return std::string_view::npos;
}

// A word that names a variable with a subscript: bash expands and evaluates the subscript where
// the name is used (test -v, printf -v, read, declare, ...), whatever quotes kept it from the
// line's own expansion.
bool names_subscript(const Word& word) { return word.dynamic || word.text.find('[') != std::string::npos; }

}  // namespace

void Analyser::arithmetic(std::string_view text, bool derived, int level) {
  // The substitutions written in it still run, and are judged as commands of the line.
  Word ignored;
  std::size_t p = 0;
  quoted_text(text, p, ignored, '\0', derived, level + 1);
  if (!only_numbers(text)) out_.confident = false;
}

// The inside of ${...}: what it is made of decides whether bash evaluates more than the line
// shows. ${!name} reads the variable that name's value names, subscript and all; ${name@P}
// expands the value as a prompt, command substitutions included; a subscript of an indexed
// array and a substring's offset and length are arithmetic.
void Analyser::parameter_expansion(std::string_view inner) {
  std::size_t k = 0;
  bool indirect = false;
  if (inner.size() > 1 && inner[0] == '!') {
    indirect = true;
    k = 1;
  } else if (inner.size() > 1 && inner[0] == '#') {
    k = 1;  // a length
  }
  if (k < inner.size() && is_name_start(inner[k])) {
    while (k < inner.size() && is_name_char(inner[k])) ++k;
  } else if (k < inner.size()) {
    ++k;  // a positional or special parameter
    while (k < inner.size() && is_digit(inner[k - 1]) && is_digit(inner[k])) ++k;
  }
  std::string_view rest = inner.substr(k);
  std::string_view subscript;
  bool has_subscript = false;
  if (rest.starts_with('[')) {
    const std::size_t close = subscript_end(rest, 0);
    if (close == std::string_view::npos) {
      out_.confident = false;
      return;
    }
    has_subscript = true;
    subscript = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  }
  const bool all_elements = subscript == "@" || subscript == "*";
  if (indirect) {
    // ${!prefix*}, ${!prefix@} and ${!name[@]} only list names or keys.
    const bool lists = (!has_subscript && (rest == "*" || rest == "@")) || (all_elements && rest.empty());
    if (!lists) out_.confident = false;
  }
  if (has_subscript && !all_elements && !only_numbers(subscript)) out_.confident = false;
  if (rest.starts_with("@P")) out_.confident = false;
  if (rest.size() > 1 && rest[0] == ':' && std::string_view("-=?+").find(rest[1]) == std::string_view::npos &&
      !only_numbers(rest.substr(1))) {
    out_.confident = false;
  }
}

// compgen and complete: -C names a command (run by the shell, its text as a script), -F a
// function, and the words of -W are expanded as the shell expands words.
void Analyser::completion(const std::vector<Word>& w, int level) {
  static const OptionTable table{"abcdefgjksuvDEIpr", "oAGWFCXPS"};
  const Options o = read_options(w, 1, table);
  if (!o.known) out_.confident = false;
  for (const OptionValue& v : o.values) {
    if (v.name == "-C") {
      literal_script(v.value, level);
    } else if (v.name == "-F") {
      out_.confident = false;  // a function: not taken apart
    } else if (v.name == "-W") {
      Word ignored;
      std::size_t p = 0;
      quoted_text(v.value.text, p, ignored, '\0', true, level + 1);
    }
  }
}

// mapfile and readarray: the -C callback is evaluated as shell text every -c lines.
void Analyser::mapfile(const std::vector<Word>& w, int level) {
  static const OptionTable table{"t", "dnOsuCc"};
  const Options o = read_options(w, 1, table);
  if (!o.known) out_.confident = false;
  for (const OptionValue& v : o.values) {
    if (v.name == "-C") literal_script(v.value, level);
  }
  for (std::size_t j = o.operand; j < w.size(); ++j) {
    if (names_subscript(w[j])) out_.confident = false;
  }
}

// declare, typeset and local: an integer variable (-i) evaluates every value later assigned to
// it as arithmetic, a name reference (-n) names a variable whose subscript each use evaluates,
// and a name given with a subscript has it evaluated at once.
void Analyser::declare(const std::vector<Word>& w, int level) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    const Word& word = w[j];
    if (word.text.size() > 1 && word.text[0] == '-' && !word.dynamic) {
      if (word.text.find_first_of("in") != std::string::npos) out_.confident = false;
      continue;
    }
    const std::size_t eq = word.text.find('=');
    const std::string_view name = std::string_view(word.text).substr(0, eq);
    if (word.dynamic && eq == std::string::npos) out_.confident = false;
    if (name.find('[') != std::string_view::npos) out_.confident = false;
    if (is_assignment(word)) assignment(word, level);
  }
}

// Builtins that take a variable name and so evaluate its subscript: test -v and -R, printf -v,
// read (its names and -a), wait -p.
void Analyser::variable_name_operands(std::string_view name, const std::vector<Word>& w) {
  if (name == "test") {
    for (std::size_t j = 1; j + 1 < w.size(); ++j) {
      if ((w[j].text == "-v" || w[j].text == "-R") && names_subscript(w[j + 1])) out_.confident = false;
    }
    return;
  }
  if (name == "read") {
    static const OptionTable table{"ers", "adinNptu"};
    const Options o = read_options(w, 1, table);
    if (!o.known) out_.confident = false;
    for (const OptionValue& v : o.values) {
      if (v.name == "-a" && names_subscript(v.value)) out_.confident = false;
    }
    for (std::size_t j = o.operand; j < w.size(); ++j) {
      if (names_subscript(w[j])) out_.confident = false;
    }
    return;
  }
  // printf -v NAME, wait -p NAME: the letter's value.
  const char letter = name == "printf" ? 'v' : 'p';
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--" || t.size() < 2 || t[0] != '-') break;
    const std::size_t at = t.find(letter);
    if (at == std::string::npos) continue;
    if (at + 1 < t.size() ? names_subscript(Word{t.substr(at + 1), w[j].dynamic})
                          : j + 1 >= w.size() || names_subscript(w[j + 1])) {
      out_.confident = false;
    }
    break;
  }
}

}  // namespace tavik::permissions::shell_commands::detail
