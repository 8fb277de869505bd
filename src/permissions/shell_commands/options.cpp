// Reading the options of the programs that run a command: the lenient reading of the older
// wrappers, and the strict one by table, where an option nobody knows leaves the command unknown.

#include "permissions/shell_commands/analyser.hpp"

#include <algorithm>

namespace tavik::permissions::shell_commands::detail {

// Options of a wrapper from `j` on: short letters in `valued` and long names in `long_valued`
// take the next word (unless given with the option); "--" ends them. Returns the first operand.
std::size_t Analyser::skip_options(const std::vector<Word>& w, std::size_t j, std::string_view valued,
                                const std::vector<std::string_view>& long_valued, std::string* seen) {
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") return j + 1;
    if (t.starts_with("--")) {
      const bool attached = t.find('=') != std::string::npos;
      j += (!attached && one_of(t, long_valued)) ? 2 : 1;
      continue;
    }
    if (t.size() < 2 || t[0] != '-') return j;
    std::size_t step = 1;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (seen) *seen += t[k];
      if (valued.find(t[k]) != std::string_view::npos) {
        if (k + 1 == t.size()) step = 2;
        break;
      }
    }
    j += step;
  }
  return j;
}

std::string_view Analyser::long_option_name(std::string_view given, const OptionTable& table, bool& valued) {
  for (std::string_view name : table.long_valued) {
    if (name == given) return valued = true, name;
  }
  for (std::string_view name : table.long_flags) {
    if (name == given) return valued = false, name;
  }
  if (given.empty()) return {};
  for (std::string_view name : table.long_valued) {
    if (name.starts_with(given)) return valued = true, name;
  }
  for (std::string_view name : table.long_flags) {
    if (name.starts_with(given)) return valued = false, name;
  }
  return {};
}

// Reads the options from `j` on, up to the first word that is none, "--" (skipped) or the end.
// A value that is missing is an unknown word.
Analyser::Options Analyser::read_options(const std::vector<Word>& w, std::size_t j, const OptionTable& table) {
  Options o;
  const auto next_value = [&](std::size_t at) { return at < w.size() ? w[at] : Word{"", true, false, true}; };
  while (j < w.size()) {
    const Word& word = w[j];
    const std::string& t = word.text;
    if (t == "--") {
      ++j;
      break;
    }
    if (t.size() < 2 || t[0] != '-') break;
    if (word.expanded) {
      o.known = false;  // an option known only when the line runs
      ++j;
      continue;
    }
    if (t.starts_with("--")) {
      const std::size_t eq = t.find('=');
      const std::string_view given = std::string_view(t).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      bool valued = false;
      const std::string_view name = long_option_name(given, table, valued);
      if (name.empty()) {
        o.known = false;
        ++j;
        continue;
      }
      o.longs.push_back("--" + std::string(name));
      if (eq != std::string::npos) {
        o.values.push_back({o.longs.back(), Word{t.substr(eq + 1), word.dynamic, word.quoted, word.expanded}});
      } else if (valued) {
        o.values.push_back({o.longs.back(), next_value(j + 1)});
        ++j;
      }
      ++j;
      continue;
    }
    std::size_t step = 1;
    for (std::size_t k = 1; k < t.size(); ++k) {
      const char letter = t[k];
      o.letters += letter;
      const bool rest = k + 1 < t.size();
      if (table.valued.find(letter) != std::string_view::npos) {
        if (!rest) step = 2;
        o.values.push_back({std::string("-") + letter,
                            rest ? Word{t.substr(k + 1), word.dynamic, word.quoted, word.expanded} : next_value(j + 1)});
        break;
      }
      if (table.attached_only.find(letter) != std::string_view::npos) {
        if (rest) o.values.push_back({std::string("-") + letter, Word{t.substr(k + 1), word.dynamic, word.quoted, word.expanded}});
        break;
      }
      if (table.flags.find(letter) == std::string_view::npos) {
        o.known = false;
        break;
      }
    }
    j += step;
  }
  o.operand = j;
  return o;
}

// Options read for a program that runs a command: one it does not know leaves the command
// unknown.
Analyser::Options Analyser::wrapper_options(const std::vector<Word>& w, std::size_t j, const OptionTable& table) {
  Options o = read_options(w, j, table);
  if (!o.known) out_.confident = false;
  return o;
}

// A NAME=value given as an option's value: judged as an assignment of the command it runs.
void Analyser::assignment_value(const Word& value, int level) {
  const std::size_t eq = value.text.find('=');
  if (eq == std::string::npos || eq == 0) return;
  assignment(std::string_view(value.text).substr(0, eq), value, level);
}

// A file a program reads its commands from: one fed by the line is not on it, and a named one
// is out of sight.
void Analyser::command_file(const Word& file) {
  if (is_fed_stream(file)) {
    out_.confident = false;
  } else {
    out_.script_file = true;
  }
}

// The words from `from` on, joined by blanks into the command line another shell runs (ssh's
// remote shell, parallel, tmux). A word whose text comes from an expansion or substitution is
// not what that shell gets; a glob is expanded into names first, which only add arguments.
void Analyser::shell_line(const std::vector<Word>& w, std::size_t from, int level) {
  std::string joined;
  for (std::size_t k = from; k < w.size(); ++k) {
    if (w[k].expanded) out_.confident = false;
    if (k > from) joined += ' ';
    joined += w[k].text;
  }
  script(joined, true, level + 1);
}

}  // namespace tavik::permissions::shell_commands::detail
