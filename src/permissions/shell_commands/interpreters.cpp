// Programs of other languages (python, perl, node, ...), awk, make and gdb: where their program
// comes from, and whether it is on the line.

#include "permissions/shell_commands/analyser.hpp"

#include <algorithm>

namespace tavik::permissions::shell_commands::detail {

// gdb runs debugger commands given inline (-ex, -iex, --eval-command) or from a file (-x), and
// `shell` among them runs anything; --args names the program it runs.
void Analyser::gdb(const std::vector<Word>& w, int level) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--args" || t == "-args") {
      // The program to debug and its arguments: what `run` starts.
      inner_from(w, j + 1, level);
      return;
    }
    if (one_of(t, {"-ex", "-iex", "--ex", "--iex", "-eval-command", "--eval-command", "-init-eval-command",
                   "--init-eval-command"}) ||
        t.starts_with("--eval-command=") || t.starts_with("-eval-command=")) {
      out_.inline_program = true;
    }
    if (one_of(t, {"-x", "--x", "-ix", "--ix", "-command", "--command", "-init-command", "--init-command"})) {
      // Debugger commands from a file: `shell` among them runs anything.
      if (j + 1 < w.size() && !is_fed_stream(w[j + 1])) {
        out_.script_file = true;
      } else {
        out_.confident = false;
      }
    }
  }
}

// awk runs commands from its program through system(), pipes and `| getline`; a program from
// a stream is not on the line at all, and one from a file is out of sight as a script file is.
void Analyser::awk(const std::vector<Word>& w) {
  bool from_file = false;      // the program is not the first operand
  bool program_files = false;  // part of it is in a file
  std::vector<const Word*> programs;
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") {
      ++j;
      break;
    }
    if (t.size() < 2 || t[0] != '-') break;
    const Word* value = j + 1 < w.size() ? &w[j + 1] : nullptr;
    if (t == "-f" || t == "--file" || t == "-E" || t == "--exec" || t == "-i" || t == "--include") {
      from_file = program_files = true;
      if (!value || is_fed_stream(*value)) out_.confident = false;
      j += 2;
    } else if (t.starts_with("--file=") || t.starts_with("--exec=") || t.starts_with("--include=")) {
      from_file = program_files = true;
      if (is_fed_stream(Word{t.substr(t.find('=') + 1), w[j].dynamic, false})) out_.confident = false;
      ++j;
    } else if (t.starts_with("-f") || t.starts_with("-E")) {
      from_file = program_files = true;
      if (is_fed_stream(Word{t.substr(2), w[j].dynamic, false})) out_.confident = false;
      ++j;
    } else if (t == "-e" || t == "--source") {
      if (value) programs.push_back(value);
      from_file = true;
      j += 2;
    } else if (t.starts_with("--source=")) {
      out_.confident = false;  // rare enough not to take apart
      ++j;
    } else if (t == "-W" && value) {
      // mawk's -W takes an option of its own; `-W exec file` reads the program from the file.
      if (value->text.starts_with("exec")) {
        from_file = program_files = true;
        if (value->text == "exec" && (j + 2 >= w.size() || is_fed_stream(w[j + 2]))) out_.confident = false;
        j += value->text == "exec" ? 3 : 2;
        break;  // the last option: what follows are the program's arguments
      }
      j += 2;
    } else if (t == "-F" || t == "-v" || t == "--field-separator" || t == "--assign" || t == "-l" || t == "--load") {
      j += 2;
    } else {
      ++j;  // -F: and -vname=value attached, and flags
    }
  }
  if (!from_file) {
    if (j >= w.size()) {
      out_.confident = false;
      return;
    }
    programs.push_back(&w[j]);
  }
  if (program_files) out_.script_file = true;
  for (const Word* program : programs) {
    const std::string& p = program->text;
    if (program->dynamic || p.find("system") != std::string::npos || p.find('|') != std::string::npos) {
      out_.confident = false;
    }
  }
}

// make runs the recipes of its makefile: one from a stream, or given inline with --eval, is
// not on the line; any other, named or found, is out of sight as a script file is
// (runs_project_code). A SHELL given on the command line is
// the program every recipe runs through, and .SHELLFLAGS what it is handed before the recipe.
void Analyser::make(const std::vector<Word>& w, int level) {
  for (std::size_t j = 1; j < w.size(); ++j) {
    const std::string& t = w[j].text;
    if (t == "--") break;
    if (const std::size_t eq = t.find('='); eq != std::string::npos && !t.starts_with('-')) {
      std::string_view name = std::string_view(t).substr(0, eq);
      while (!name.empty() && (name.back() == ':' || name.back() == '?' || name.back() == '+' || name.back() == '!'))
        name.remove_suffix(1);
      if (name == "SHELL") {
        // Judged as make runs it, with -c and a recipe (which is the makefile's business).
        literal_script(Word{t.substr(eq + 1) + " -c true", w[j].dynamic, w[j].quoted, w[j].expanded}, level);
      } else if (name == ".SHELLFLAGS") {
        out_.confident = false;
      }
      continue;
    }
    if (t == "--eval" || t.starts_with("--eval=")) {
      out_.confident = false;
      continue;
    }
    if (t == "--file" || t == "--makefile") {
      if (j + 1 >= w.size() || is_fed_stream(w[j + 1])) out_.confident = false;
      ++j;
      continue;
    }
    if (t.starts_with("--file=") || t.starts_with("--makefile=")) {
      if (is_fed_stream(Word{t.substr(t.find('=') + 1), w[j].dynamic, false})) out_.confident = false;
      continue;
    }
    if (t.size() < 2 || t[0] != '-' || t[1] == '-') continue;
    for (std::size_t k = 1; k < t.size(); ++k) {
      const char letter = t[k];
      if (letter == 'E') out_.confident = false;
      if (std::string_view("fCIoWOjl").find(letter) == std::string_view::npos) continue;
      const bool attached = k + 1 < t.size();
      if (letter == 'f') {
        const Word file = attached ? Word{t.substr(k + 1), w[j].dynamic, false}
                                   : (j + 1 < w.size() ? w[j + 1] : Word{"-", false, false});
        if (is_fed_stream(file)) out_.confident = false;
      }
      if (!attached && std::string_view("fCIoW").find(letter) != std::string_view::npos) ++j;
      break;
    }
  }
}

// The name, or the name with a version after it (python3, python3.11, perl5.36, lua5.4).
bool Analyser::is_versioned(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  const std::string_view version = name.substr(base.size());
  return std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool Analyser::is_interpreter(std::string_view name) {
  for (std::string_view base : {"python", "pypy", "perl", "ruby", "lua", "luajit", "php"}) {
    if (is_versioned(name, base)) return true;
  }
  return one_of(name, {"node", "nodejs", "deno", "bun", "tclsh", "wish", "expect", "rscript", "jshell", "osascript",
                       "irb", "julia", "guile", "racket", "sbcl", "ghci", "runghc"});
}

// An interpreter reads its program from a file operand, from an option (-c, -e), or else from
// standard input. A program from a stream or from a variable is not on the line; a named file
// is out of sight as a shell's script file is. Inline code of another language is not taken
// apart.
void Analyser::interpreter(std::string_view name, const std::vector<Word>& w) {
  std::string_view inline_letters = "e";
  std::string_view valued = "I";
  std::initializer_list<std::string_view> inline_long = {"--eval", "--print"};
  if (name.starts_with("python") || name.starts_with("pypy")) {
    inline_letters = "c";
    valued = "WXQ";
  } else if (name.starts_with("perl")) {
    inline_letters = "eE";
    valued = "";
  } else if (name.starts_with("ruby")) {
    valued = "IrCEF";
  } else if (name.starts_with("php")) {
    inline_letters = "rBRE";
    valued = "dczf";
  } else if (name.starts_with("lua")) {
    valued = "l";
  } else if (one_of(name, {"node", "nodejs", "bun"})) {
    inline_letters = "ep";
    valued = "r";
  } else if (one_of(name, {"expect", "guile"})) {
    inline_letters = "c";
  }
  std::size_t j = 1;
  while (j < w.size()) {
    const std::string& t = w[j].text;
    if (t == "--") {
      ++j;
      break;
    }
    if (one_of(t, {"--version", "--help", "-V", "-h"}) || (t == "-v" && !name.starts_with("python"))) return;
    if (t.starts_with("--")) {
      const std::size_t eq = t.find('=');
      const std::string option = t.substr(0, eq);
      if (one_of(option, inline_long)) {
        out_.inline_program = true;
        if (eq == std::string::npos && (j + 1 >= w.size() || w[j + 1].dynamic)) out_.confident = false;
        if (eq != std::string::npos && w[j].dynamic) out_.confident = false;
        return;
      }
      ++j;
      continue;
    }
    if (t.size() < 2 || t[0] != '-') break;
    for (std::size_t k = 1; k < t.size(); ++k) {
      const char letter = t[k];
      const bool attached = k + 1 < t.size();
      if (inline_letters.find(letter) != std::string_view::npos) {
        // The program is the rest of this word or the next word.
        out_.inline_program = true;
        if (attached ? w[j].dynamic : (j + 1 >= w.size() || w[j + 1].dynamic)) out_.confident = false;
        return;
      }
      if ((name.starts_with("python") || name.starts_with("pypy")) && letter == 'm') {
        // A module, looked for in the working folder first: code in a file.
        out_.script_file = true;
        return;
      }
      if (name.starts_with("php") && letter == 'f') {
        if (attached ? is_fed_stream(Word{t.substr(k + 1), w[j].dynamic, false})
                     : (j + 1 >= w.size() || is_fed_stream(w[j + 1]))) {
          out_.confident = false;
        } else {
          out_.script_file = true;
        }
        return;
      }
      if (valued.find(letter) != std::string_view::npos) {
        if (!attached) ++j;
        break;
      }
    }
    ++j;
  }
  if (j >= w.size() || is_fed_stream(w[j])) {
    out_.confident = false;  // the program comes from a stream
    return;
  }
  // `deno eval CODE`, `bun eval CODE`: the code is the operand after the subcommand.
  if ((name == "deno" || name == "bun") && w[j].text == "eval") {
    out_.inline_program = true;
    return;
  }
  out_.script_file = true;  // the program is a file: what it runs is out of sight
}

}  // namespace tavik::permissions::shell_commands::detail
