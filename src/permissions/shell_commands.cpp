#include "permissions/shell_commands.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

namespace tavik::permissions::shell_commands {
namespace {

// Wrappers, scripts and aliases nest; past this depth a line is not taken apart further.
constexpr int kMaxDepth = 8;

struct Word {
  std::string text;
  bool dynamic = false;  // holds an expansion, substitution or glob: its text is not what runs
  bool quoted = false;   // some part was quoted or escaped
  bool expanded = false;  // holds an expansion or substitution (more than a glob or braces)
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// NAME=value or NAME+=value (the shell appends); the name is what comes before.
std::string_view assigned_name(const Word& w) {
  const std::size_t eq = w.text.find('=');
  if (eq == std::string::npos || eq == 0 || !is_name_start(w.text[0])) return {};
  const std::size_t end = w.text[eq - 1] == '+' ? eq - 1 : eq;
  if (end == 0 || !std::all_of(w.text.begin(), w.text.begin() + static_cast<std::ptrdiff_t>(end), is_name_char)) return {};
  return std::string_view(w.text).substr(0, end);
}
bool is_assignment(const Word& w) { return !assigned_name(w).empty(); }

bool one_of(std::string_view w, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), w) != names.end();
}

// Whether a file operand through which a program would read code is in truth its standard input
// or another stream the line feeds: "-", /dev/stdin, /dev/fd/N, /proc/<pid>/fd/N (however the
// path is spelt), or a word known only when the line runs (a process substitution, a variable).
bool is_fed_stream(const Word& w) {
  if (w.dynamic) return true;
  if (w.text == "-") return true;
  std::vector<std::string_view> segs;
  std::string_view rest(w.text);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    if (segs[i] == "dev" && one_of(segs[i + 1], {"stdin", "fd", "tty"})) return true;
    if (segs[i] == "proc" && std::find(segs.begin() + static_cast<std::ptrdiff_t>(i), segs.end(), "fd") != segs.end())
      return true;
  }
  return false;
}

// Environment variables through which a shell, git or an interpreter reads code from a file or
// from the variable itself: an assignment of one hides what the line runs.
bool names_code_variable(std::string_view name) {
  if (name.starts_with("BASH_FUNC_") || name.starts_with("GIT_CONFIG_")) return true;
  return one_of(name, {"BASH_ENV", "ENV", "PS4", "PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS", "GIT_CONFIG",
                       "GIT_EXEC_PATH", "NODE_OPTIONS", "PERL5OPT", "RUBYOPT", "PYTHONSTARTUP", "PYTHONINSPECT",
                       "TAR_OPTIONS", "PARALLEL"});
}

// Environment variables whose value is a command git and others run through a shell: the value
// is judged as a script of its own.
bool names_command_variable(std::string_view name) {
  return one_of(name, {"GIT_SSH_COMMAND", "GIT_SSH", "GIT_PAGER", "PAGER", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR",
                       "EDITOR", "VISUAL", "GIT_EXTERNAL_DIFF", "GIT_ASKPASS", "SSH_ASKPASS", "MANPAGER",
                       "RSYNC_RSH", "RSYNC_CONNECT_PROG"});
}

struct Heredoc {
  std::string delimiter;
  bool expands = true;  // unquoted delimiter: the body's substitutions run
  bool strip_tabs = false;
};

class Analyser {
 public:
  Analyser(CommandAnalysis& out, const GitAliasLookup& aliases) : out_(out), aliases_(aliases) {}

  // Parses a whole script; the commands found are `derived` when the script is run by another
  // command of the line.
  void script(std::string_view s, bool derived, int level) {
    if (level > kMaxDepth) {
      out_.confident = false;
      return;
    }
    std::size_t pos = 0;
    if (list(s, pos, false, derived, level)) out_.confident = false;  // a ")" closed nothing
  }

 private:
  // One command list, up to the end of `s` or (with `until_paren`) its closing ")". Returns true
  // when it stopped at a ")", with `pos` after it.
  bool list(std::string_view s, std::size_t& pos, bool until_paren, bool derived, int level) {
    std::vector<Word> words;
    Word word;
    bool in_word = false;
    bool redirect_target = false;
    bool redirect_output = false;
    bool heredoc_delimiter = false;
    bool heredoc_strip = false;
    std::vector<Heredoc> heredocs;
    int groups = 0;
    // What the line feeds the command's standard input: a pipe into it, or a redirection.
    bool piped_in = false;
    bool input_redirect = false;

    auto end_word = [&] {
      if (!in_word) return;
      if (heredoc_delimiter) {
        heredocs.push_back({word.text, !word.quoted, heredoc_strip});
        heredoc_delimiter = false;
      } else if (redirect_target) {
        // Output to a file writes it whatever the program does: not something a rule on the
        // program can vouch for. Duplicating a descriptor or discarding output is harmless.
        if (redirect_output && word.text != "/dev/null" && !all_digits(word.text) && word.text != "-") {
          out_.confident = false;
        }
        redirect_target = false;
      } else {
        words.push_back(std::move(word));
      }
      word = Word{};
      in_word = false;
    };
    auto end_command = [&] {
      end_word();
      if (redirect_target || heredoc_delimiter) out_.confident = false;  // an operator without its word
      redirect_target = heredoc_delimiter = false;
      finish(words, derived, level, piped_in || input_redirect);
      words.clear();
      piped_in = input_redirect = false;
    };
    auto read_heredocs = [&](std::size_t& i) {
      // `i` is at the line feed that ends the line holding the operators.
      std::size_t at = i + 1;
      for (const Heredoc& doc : heredocs) {
        while (at < s.size()) {
          std::size_t eol = s.find('\n', at);
          if (eol == std::string_view::npos) eol = s.size();
          std::string_view line = s.substr(at, eol - at);
          if (doc.strip_tabs) {
            while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
          }
          at = std::min(eol + 1, s.size());
          if (line == doc.delimiter) break;
          if (doc.expands) {
            Word ignored;
            std::size_t p = 0;
            quoted_text(line, p, ignored, '\0', derived, level);
          }
        }
      }
      heredocs.clear();
      i = at - 1;
    };

    for (std::size_t i = pos; i < s.size(); ++i) {
      const char c = s[i];
      switch (c) {
        case '#':
          if (!in_word) {
            while (i + 1 < s.size() && s[i + 1] != '\n') ++i;
          } else {
            word.text += c;
          }
          break;
        case ' ':
        case '\t':
        case '\r':
          end_word();
          break;
        case '\n':
          end_command();
          if (!heredocs.empty()) read_heredocs(i);
          break;
        case '\\':
          if (i + 1 >= s.size()) {
            out_.confident = false;
          } else if (s[i + 1] == '\n') {
            ++i;  // line continuation
          } else {
            word.text += s[++i];
            word.quoted = in_word = true;
          }
          break;
        case '\'': {
          const std::size_t close = s.find('\'', i + 1);
          if (close == std::string_view::npos) {
            out_.confident = false;
            word.text += s.substr(i + 1);
            i = s.size();
          } else {
            word.text += s.substr(i + 1, close - i - 1);
            i = close;
          }
          word.quoted = in_word = true;
          break;
        }
        case '"':
          ++i;
          if (!quoted_text(s, i, word, '"', derived, level)) out_.confident = false;
          word.quoted = in_word = true;
          break;
        case '`':
          backtick(s, i, derived, level);
          word.dynamic = word.expanded = in_word = true;
          break;
        case '$':
          dollar(s, i, word, derived, level);
          in_word = true;
          break;
        case '|':
          end_command();
          if (i + 1 < s.size() && s[i + 1] == '|') {
            ++i;
          } else {
            if (i + 1 < s.size() && s[i + 1] == '&') ++i;
            piped_in = true;
          }
          break;
        case ';':
          end_command();
          if (i + 1 < s.size() && s[i + 1] == ';') {
            out_.confident = false;  // a case branch outside a case we take apart
            ++i;
          }
          break;
        case '&':
          if (i + 1 < s.size() && s[i + 1] == '>') {
            end_word();
            i += (i + 2 < s.size() && s[i + 2] == '>') ? 2 : 1;
            redirect_target = redirect_output = true;
          } else {
            end_command();
            if (i + 1 < s.size() && s[i + 1] == '&') ++i;
          }
          break;
        case '<':
        case '>': {
          if (i + 1 < s.size() && s[i + 1] == '(') {
            i += 2;
            std::size_t p = i;
            if (!list(s, p, true, derived, level + 1)) out_.confident = false;
            i = p - 1;
            word.dynamic = word.expanded = in_word = true;
            break;
          }
          if (in_word && all_digits(word.text) && !word.quoted && !word.dynamic) {
            word = Word{};  // the descriptor number, not a word
            in_word = false;
          } else {
            end_word();
          }
          std::string_view rest = s.substr(i);
          if (c == '<') input_redirect = true;
          if (rest.starts_with("<<<")) {
            i += 2;
            redirect_target = true;
            redirect_output = false;
          } else if (rest.starts_with("<<")) {
            heredoc_strip = rest.starts_with("<<-");
            i += heredoc_strip ? 2 : 1;
            heredoc_delimiter = true;
          } else if (rest.starts_with("<&")) {
            i += 1;
            redirect_target = true;
            redirect_output = false;
          } else if (rest.starts_with("<>")) {
            i += 1;
            redirect_target = redirect_output = true;
          } else if (c == '<') {
            redirect_target = true;
            redirect_output = false;
          } else {
            if (rest.starts_with(">>") || rest.starts_with(">|") || rest.starts_with(">&")) ++i;
            redirect_target = redirect_output = true;
          }
          break;
        }
        case '(':
          if (in_word || !words.empty()) {
            out_.confident = false;  // a function definition or a syntax error
            end_command();
          }
          ++groups;
          break;
        case ')':
          end_command();
          if (groups > 0) {
            --groups;
          } else if (until_paren) {
            if (!heredocs.empty()) out_.confident = false;
            pos = i + 1;
            return true;
          } else {
            out_.confident = false;
          }
          break;
        case '*':
        case '?':
        case '[':
        case '{':
        case '}':
          // Globs and brace expansion: fine as arguments, unknown as a program.
          word.text += c;
          if (!(c == '{' || c == '}') || in_word) word.dynamic = true;
          in_word = true;
          break;
        default:
          word.text += c;
          in_word = true;
          break;
      }
    }
    end_command();
    if (groups > 0 || until_paren) out_.confident = false;
    pos = s.size();
    return false;
  }

  // Text inside double quotes (or a here-document body, `close` = '\0'), from `i` to its closing
  // quote; `i` ends on that quote. Returns false when the quote never closes.
  bool quoted_text(std::string_view s, std::size_t& i, Word& word, char close, bool derived, int level) {
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (close != '\0' && c == close) return true;
      if (c == '\\' && i + 1 < s.size()) {
        const char next = s[i + 1];
        if (next == '\n') {
          ++i;
        } else if (next == '$' || next == '`' || next == '"' || next == '\\') {
          word.text += next;
          ++i;
        } else {
          word.text += c;
        }
      } else if (c == '`') {
        backtick(s, i, derived, level);
        word.dynamic = word.expanded = true;
      } else if (c == '$') {
        dollar(s, i, word, derived, level, /*in_quotes=*/true);
      } else {
        word.text += c;
      }
    }
    return close == '\0';
  }

  // A back-quoted substitution starting at `i`; `i` ends on its closing back quote.
  void backtick(std::string_view s, std::size_t& i, bool derived, int level) {
    std::string inner;
    std::size_t j = i + 1;
    for (; j < s.size() && s[j] != '`'; ++j) {
      if (s[j] == '\\' && j + 1 < s.size() && (s[j + 1] == '`' || s[j + 1] == '\\' || s[j + 1] == '$')) ++j;
      inner += s[j];
    }
    if (j >= s.size()) out_.confident = false;
    i = std::min(j, s.size() - 1);
    script(inner, derived, level + 1);
  }

  // "$" at `i`: a substitution, an expansion, $'...' or a plain dollar sign; `i` ends on the last
  // character it used.
  void dollar(std::string_view s, std::size_t& i, Word& word, bool derived, int level, bool in_quotes = false) {
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (next == '(') {
      std::size_t p = i + 2;
      if (!list(s, p, true, derived, level + 1)) out_.confident = false;
      i = p - 1;
      word.dynamic = word.expanded = true;
    } else if (next == '{') {
      std::size_t depth = 0;
      std::size_t j = i + 1;
      for (; j < s.size(); ++j) {
        if (s[j] == '{') ++depth;
        if (s[j] == '}' && --depth == 0) break;
      }
      if (j >= s.size()) out_.confident = false;
      const std::string_view inner = s.substr(i + 2, std::min(j, s.size()) - (i + 2));
      Word ignored;
      std::size_t p = 0;
      quoted_text(inner, p, ignored, '\0', derived, level + 1);
      i = std::min(j, s.size() - 1);
      word.dynamic = word.expanded = true;
    } else if (next == '\'' && !in_quotes) {
      std::size_t j = i + 2;
      for (; j < s.size() && s[j] != '\''; ++j) {
        if (s[j] == '\\' && j + 1 < s.size()) {
          word.dynamic = word.expanded = true;  // escapes decode to other bytes: the text is not what runs
          ++j;
        }
        word.text += s[j];
      }
      if (j >= s.size()) out_.confident = false;
      i = std::min(j, s.size() - 1);
      word.quoted = true;
    } else if (next == '"' && !in_quotes) {
      i += 2;
      if (!quoted_text(s, i, word, '"', derived, level)) out_.confident = false;
      word.quoted = true;
    } else if (next != '\0' && (is_name_start(next) || (next >= '0' && next <= '9') ||
                                std::string_view("@*#?$!-").find(next) != std::string_view::npos)) {
      word.text += '$';
      std::size_t j = i + 1;
      if (is_name_start(next)) {
        while (j < s.size() && is_name_char(s[j])) word.text += s[j++];
      } else {
        word.text += s[j++];
      }
      i = j - 1;
      word.dynamic = word.expanded = true;
    } else {
      word.text += '$';
    }
  }

  void finish(std::vector<Word>& words, bool derived, int level, bool stdin_fed) {
    // Every command the wrappers and scripts of this one run shares its standard input.
    const bool outer = stdin_fed_;
    stdin_fed_ = outer || stdin_fed;
    finish_command(words, derived, level);
    stdin_fed_ = outer;
  }

  void finish_command(std::vector<Word>& words, bool derived, int level) {
    std::size_t start = 0;
    while (start < words.size() && !words[start].quoted && !words[start].dynamic &&
           one_of(words[start].text,
                  {"!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "esac"})) {
      ++start;
    }
    if (start == words.size()) return;
    if (!words[start].quoted && one_of(words[start].text, {"for", "case", "select", "function", "coproc"})) {
      out_.confident = false;
      return;
    }
    command(std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(start), words.end()), derived, level);
  }

  static std::vector<std::string> texts(const std::vector<Word>& words, std::size_t from = 0) {
    std::vector<std::string> out;
    out.reserve(words.size() - std::min(from, words.size()));
    for (std::size_t i = from; i < words.size(); ++i) out.push_back(words[i].text);
    return out;
  }

  void command(std::vector<Word> words, bool derived, int level) {
    const std::size_t self = out_.commands.size();
    out_.commands.push_back({texts(words), derived, false});
    if (level > kMaxDepth) {
      out_.confident = false;
      return;
    }
    std::size_t program = 0;
    while (program < words.size() && is_assignment(words[program])) assignment(words[program++], level);
    if (program == words.size()) return;
    if (program > 0) {
      command(std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(program), words.end()), true, level + 1);
      return;
    }
    const Word& first = words[0];
    if (first.dynamic) {
      out_.confident = false;  // the program is known only when the line runs
      return;
    }
    std::string name = first.text;
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos && slash + 1 < name.size()) {
      // A program named by a path outside the system's program folders is a file of the
      // project or the user's (./build.sh): what it runs is out of sight.
      if (!one_of(std::string_view(name).substr(0, slash),
                  {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"})) {
        out_.script_file = true;
      }
      name = name.substr(slash + 1);
      std::vector<std::string> alias = texts(words);
      alias[0] = name;
      out_.commands.push_back({std::move(alias), derived, true});
    }
    run_inner(lowered(name), words, level, self);
  }

  // Options of a wrapper from `j` on: short letters in `valued` and long names in `long_valued`
  // take the next word (unless given with the option); "--" ends them. Returns the first operand.
  static std::size_t skip_options(const std::vector<Word>& w, std::size_t j, std::string_view valued,
                                  std::initializer_list<std::string_view> long_valued, std::string* seen = nullptr) {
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

  void inner_from(const std::vector<Word>& w, std::size_t j, int level) {
    if (j < w.size()) command(std::vector<Word>(w.begin() + static_cast<std::ptrdiff_t>(j), w.end()), true, level + 1);
  }

  void run_inner(const std::string& name, const std::vector<Word>& w, int level, std::size_t self) {
    if (name == "env") {
      std::string seen;
      std::size_t j = skip_options(w, 1, "uCP", {"--unset", "--chdir"}, &seen);
      if (seen.find('S') != std::string::npos || (j > 1 && w[j - 1].text.starts_with("--split-string"))) {
        out_.confident = false;
      }
      // env takes every NAME=value word before the program, whatever the name.
      while (j < w.size() && w[j].text.find('=') != std::string::npos) {
        assignment(std::string_view(w[j].text).substr(0, w[j].text.find('=')), w[j], level);
        ++j;
      }
      inner_from(w, j, level);
    } else if (one_of(name, {"command", "builtin", "nohup", "setsid"})) {
      inner_from(w, skip_options(w, 1, "", {}), level);
    } else if (name == "exec") {
      inner_from(w, skip_options(w, 1, "a", {}), level);
    } else if (name == "nice") {
      inner_from(w, skip_options(w, 1, "n", {"--adjustment"}), level);
    } else if (name == "time") {
      inner_from(w, skip_options(w, 1, "fo", {"--format", "--output"}), level);
    } else if (name == "timeout") {
      inner_from(w, skip_options(w, 1, "sk", {"--signal", "--kill-after"}) + 1, level);
    } else if (name == "sudo" || name == "doas" || name == "pkexec") {
      std::string seen;
      const std::size_t j = skip_options(w, 1, name == "sudo" ? "uUgCDhprtTR" : "uC",
                                         {"--user", "--group", "--close-from", "--chdir", "--host", "--prompt",
                                          "--role", "--type", "--other-user", "--command-timeout", "--chroot"},
                                         &seen);
      if (j >= w.size() && (seen.find('s') != std::string::npos || seen.find('i') != std::string::npos)) {
        out_.confident = false;  // an interactive root shell
      }
      inner_from(w, j, level);
    } else if (name == "stdbuf") {
      inner_from(w, skip_options(w, 1, "ioe", {"--input", "--output", "--error"}), level);
    } else if (name == "ionice") {
      inner_from(w, skip_options(w, 1, "cnpPu", {"--class", "--classdata", "--pid", "--pgid", "--uid"}), level);
    } else if (name == "chroot") {
      inner_from(w, skip_options(w, 1, "", {"--userspec", "--groups"}) + 1, level);
    } else if (name == "busybox" || name == "catchsegv") {
      inner_from(w, 1, level);
    } else if (name == "flock") {
      flock(w, level);
    } else if (name == "script") {
      script_command(w, level);
    } else if (name == "unbuffer") {
      inner_from(w, skip_options(w, 1, "", {}), level);
    } else if (name == "taskset" || name == "chrt") {
      // taskset [options] mask|list command...; chrt [options] priority command... With -p they
      // act on a running process and run nothing.
      std::string seen;
      const std::size_t j = skip_options(w, 1, name == "chrt" ? "TPD" : "", {"--sched-runtime", "--sched-period",
                                                                              "--sched-deadline"}, &seen);
      if (seen.find('p') == std::string::npos && !has_word(w, "--pid")) inner_from(w, j + 1, level);
    } else if (name == "numactl") {
      inner_from(w, skip_options(w, 1, "CimNpP", {"--physcpubind", "--cpunodebind", "--interleave", "--membind",
                                                  "--preferred", "--preferred-many"}),
                 level);
    } else if (name == "unshare" || name == "nsenter") {
      const std::size_t j = name == "unshare"
                                ? skip_options(w, 1, "SGRw", {"--setuid", "--setgid", "--root", "--wd", "--map-user",
                                                              "--map-group", "--map-users", "--map-groups", "--propagation",
                                                              "--setgroups", "--monotonic", "--boottime"})
                                : skip_options(w, 1, "tSG", {"--target", "--setuid", "--setgid"});
      if (j >= w.size()) {
        // Without a program they run the user's shell, which reads standard input (unshare with
        // options of its own that take no command, such as --pid of nsenter, is rare).
        out_.confident = false;
        return;
      }
      inner_from(w, j, level);
    } else if (name == "fakeroot") {
      const std::size_t j = skip_options(w, 1, "lisb", {"--lib", "--faked"});
      if (j >= w.size()) {
        out_.confident = false;  // an interactive shell
        return;
      }
      inner_from(w, j, level);
    } else if (name == "faketime") {
      inner_from(w, skip_options(w, 1, "p", {"--date-prog"}) + 1, level);
    } else if (name == "strace" || name == "ltrace") {
      inner_from(w,
                 skip_options(w, 1, name == "strace" ? "abeEIoOpPsSuUX" : "aAeFlnopsuwx",
                              {"--attach", "--output", "--user", "--env", "--string-limit", "--trace", "--signal",
                               "--status", "--columns", "--config", "--library"}),
                 level);
    } else if (name == "valgrind") {
      inner_from(w, skip_options(w, 1, "", {}), level);
    } else if (name == "proxychains" || name == "proxychains4") {
      inner_from(w, skip_options(w, 1, "f", {}), level);
    } else if (name == "torsocks") {
      inner_from(w, skip_options(w, 1, "upaP", {"--user", "--pass", "--address", "--port"}), level);
    } else if (name == "sshpass") {
      inner_from(w, skip_options(w, 1, "pfdP", {}), level);
    } else if (name == "xvfb-run") {
      inner_from(w, skip_options(w, 1, "efnpsw", {"--error-file", "--auth-file", "--server-num", "--xauth-protocol",
                                                  "--server-args", "--wait"}),
                 level);
    } else if (name == "dbus-run-session" || name == "caffeinate") {
      inner_from(w, skip_options(w, 1, name == "caffeinate" ? "tw" : "", {}), level);
    } else if (name == "su" || name == "runuser") {
      su(w, level, name == "runuser");
    } else if (name == "sg") {
      // sg group [-c] command: the command is one text run by /bin/sh -c.
      std::size_t j = 2;
      if (j < w.size() && w[j].text == "-c") ++j;
      if (w.size() < 2 || j >= w.size()) {
        out_.confident = false;  // a shell in the new group, on standard input
        return;
      }
      literal_script(w[j], level);
    } else if (one_of(name, {"sed", "gsed"})) {
      sed(w);
    } else if (one_of(name, {"vim", "vi", "nvim", "ex", "view", "vimdiff", "rvim", "gvim"})) {
      editor(name, w);
    } else if (name == "gdb") {
      gdb(w, level);
    } else if (name == "emacs") {
      for (std::size_t j = 1; j < w.size(); ++j) {
        const std::string& t = w[j].text;
        if (t == "--eval" || t == "-eval" || t == "--execute" || t.starts_with("--eval=") || t.starts_with("--execute="))
          out_.inline_program = true;
        if ((t == "-l" || t == "--load" || t == "-batch" || t == "--script" || t == "-x") && j + 1 < w.size() &&
            is_fed_stream(w[j + 1]))
          out_.confident = false;
      }
    } else if (name == "xargs") {
      xargs(w, level);
    } else if (one_of(name, {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "yash"})) {
      shell(w, level);
    } else if (name == "source" || name == ".") {
      if (w.size() < 2) {
        out_.confident = false;
      } else {
        command_file(w[1]);
      }
    } else if (one_of(name, {"export", "declare", "typeset", "local", "readonly"})) {
      for (std::size_t j = 1; j < w.size(); ++j) {
        if (is_assignment(w[j])) assignment(w[j], level);
      }
    } else if (name == "trap") {
      trap(w, level);
    } else if (name == "alias") {
      for (std::size_t j = 1; j < w.size(); ++j) {
        const std::size_t eq = w[j].text.find('=');
        if (eq == std::string::npos) continue;
        if (w[j].dynamic) {
          out_.confident = false;
          continue;
        }
        script(std::string_view(w[j].text).substr(eq + 1), true, level + 1);  // runs wherever the name is used
      }
    } else if (name == "hash" || name == "enable") {
      // `hash -p FILE NAME` runs FILE for NAME; `enable -f LIB` loads code as a builtin.
      const std::string_view letter = name == "hash" ? "p" : "f";
      for (std::size_t j = 1; j < w.size() && w[j].text.size() > 1 && w[j].text[0] == '-'; ++j) {
        if (w[j].text.find(letter) != std::string::npos) out_.confident = false;
      }
    } else if (name == "watch") {
      watch(w, level);
    } else if (name == "parallel") {
      parallel(w, level);
    } else if (name == "setpriv") {
      setpriv(w, level);
    } else if (name == "rlwrap") {
      rlwrap(w, level);
    } else if (name == "systemd-run") {
      systemd_run(w, level);
    } else if (name == "ssh") {
      ssh(w, level);
    } else if (one_of(name, {"tar", "gtar", "bsdtar"})) {
      tar(w, level);
    } else if (name == "rsync") {
      rsync(w, level);
    } else if (name == "ed") {
      ed(w);
    } else if (name == "cmake") {
      cmake(w, level);
    } else if (name == "tmux") {
      tmux(w, level);
    } else if (name == "screen") {
      screen(w, level);
    } else if (name == "at" || name == "batch") {
      at(w);
    } else if (one_of(name, {"awk", "gawk", "mawk", "nawk"})) {
      awk(w);
    } else if (one_of(name, {"make", "gmake", "bmake"})) {
      make(w);
    } else if (is_interpreter(name)) {
      interpreter(name, w);
    } else if (name == "eval") {
      joined_script(w, 1, level);
    } else if (name == "find") {
      find(w, level);
    } else if (name == "git") {
      git(w, level, self);
    } else if (one_of(name, {"pwsh", "powershell", "cmd", "pwsh.exe", "powershell.exe", "cmd.exe"})) {
      if (w.size() > 1) out_.confident = false;  // another shell language
    }
  }

  static bool has_word(const std::vector<Word>& w, std::string_view text) {
    return std::any_of(w.begin(), w.end(), [&](const Word& word) { return word.text == text; });
  }

  // A script a wrapper hands to the shell as one text: taken apart when it is a literal.
  void literal_script(const Word& word, int level) {
    if (word.dynamic) {
      out_.confident = false;
      return;
    }
    script(word.text, true, level + 1);
  }

  // The long forms of the option that hands a command text to the shell (flock and script share
  // them): "-c text", "--command text", "--command=text". Whether word j is one; its text, when
  // there is one, is judged as a script.
  bool command_text_option(const std::vector<Word>& w, std::size_t j, int level) {
    const std::string& t = w[j].text;
    if (t == "-c" || t == "--command") {
      if (j + 1 < w.size()) literal_script(w[j + 1], level);
      return true;
    }
    if (t.starts_with("--command=")) {
      literal_script(Word{t.substr(10), w[j].dynamic, w[j].quoted}, level);
      return true;
    }
    return false;
  }

  // A cluster of short options whose letter k is c: the text is the rest of the word, else the
  // next word.
  void clustered_command_text(const std::vector<Word>& w, std::size_t j, std::size_t k, int level) {
    const std::string& t = w[j].text;
    if (k + 1 < t.size()) {
      literal_script(Word{t.substr(k + 1), w[j].dynamic, w[j].quoted}, level);
    } else if (j + 1 < w.size()) {
      literal_script(w[j + 1], level);
    }
  }

  // flock [options] file|dir command... or flock [options] file|dir -c command (the text run by
  // the shell); flock [options] number locks a descriptor and runs nothing.
  void flock(const std::vector<Word>& w, int level) {
    std::size_t j = 1;
    while (j < w.size()) {
      const std::string& t = w[j].text;
      if (t == "--") {
        ++j;
        break;
      }
      if (command_text_option(w, j, level)) return;
      if (t.starts_with("--")) {
        const bool attached = t.find('=') != std::string::npos;
        j += (!attached && one_of(t, {"--timeout", "--wait", "--conflict-exit-code"})) ? 2 : 1;
        continue;
      }
      if (t.size() < 2 || t[0] != '-') break;
      std::size_t step = 1;
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (t[k] == 'c') {
          clustered_command_text(w, j, k, level);
          return;
        }
        if (t[k] == 'w' || t[k] == 'E') {
          if (k + 1 == t.size()) step = 2;
          break;
        }
      }
      j += step;
    }
    // j: the lock file; then the command or -c and its text.
    if (j + 1 >= w.size()) return;
    const std::string& next = w[j + 1].text;
    if (next == "-c" || next == "--command") {
      if (j + 2 < w.size()) literal_script(w[j + 2], level);
      return;
    }
    inner_from(w, j + 1, level);
  }

  // script [options] [file]: -c runs its text through the shell; without it an interactive shell
  // reads standard input.
  void script_command(const std::vector<Word>& w, int level) {
    std::size_t j = 1;
    while (j < w.size()) {
      const std::string& t = w[j].text;
      if (t == "--") break;
      if (command_text_option(w, j, level)) return;
      if (t.starts_with("--")) {
        const bool attached = t.find('=') != std::string::npos;
        j += (!attached && one_of(t, {"--echo", "--log-in", "--log-out", "--log-io", "--log-timing",
                                      "--logging-format", "--output-limit"}))
                 ? 2
                 : 1;
        continue;
      }
      if (t.size() < 2 || t[0] != '-') {
        ++j;  // the typescript file; options may follow it
        continue;
      }
      std::size_t step = 1;
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (t[k] == 'c') {
          clustered_command_text(w, j, k, level);
          return;
        }
        if (std::string_view("EIOBTmo").find(t[k]) != std::string_view::npos) {
          if (k + 1 == t.size()) step = 2;
          break;
        }
        if (t[k] == 't') break;  // -t[file]: the file only attached
      }
      j += step;
    }
    out_.confident = false;  // no command: the shell reads standard input
  }

  // su / runuser [options] [-] [user [arguments]]: -c (--command, --session-command) hands its
  // text to the user's shell; arguments after the user go to that shell as well; without either
  // the shell is interactive. `runuser -u USER [--] command...` runs the command itself.
  void su(const std::vector<Word>& w, int level, bool runuser) {
    bool operands = false;
    bool user_given = false;  // runuser -u USER command...: the command runs as it is
    for (std::size_t j = 1; j < w.size(); ++j) {
      const std::string& t = w[j].text;
      if (runuser && user_given && !t.starts_with("-")) {
        inner_from(w, j, level);
        return;
      }
      if (runuser && (t == "-u" || t == "--user")) user_given = true;
      if (t == "-c" || t == "--command" || t == "--session-command") {
        if (j + 1 < w.size()) {
          literal_script(w[j + 1], level);
        } else {
          out_.confident = false;
        }
        return;
      }
      if (t.starts_with("--command=") || t.starts_with("--session-command=")) {
        literal_script(Word{t.substr(t.find('=') + 1), w[j].dynamic, w[j].quoted}, level);
        return;
      }
      if (t.size() > 2 && t[0] == '-' && t[1] != '-' && t.back() == 'c') {
        if (j + 1 < w.size()) literal_script(w[j + 1], level);
        return;
      }
      if (one_of(t, {"-s", "--shell", "-g", "--group", "-G", "--supp-group", "-w", "--whitelist-environment", "-u",
                     "--user"})) {
        ++j;
        continue;
      }
      if (t == "-" || t.starts_with("-")) continue;
      if (operands) {
        out_.confident = false;  // arguments for the shell: not taken apart
        return;
      }
      operands = true;  // the user
    }
    out_.confident = false;  // an interactive shell
  }

  // sed runs commands through the `e` command and the `e` flag of `s` (GNU); --sandbox refuses
  // both. A script from a stream is not on the line; a named script file is its own business.
  void sed(const std::vector<Word>& w) {
    std::vector<const Word*> scripts;
    std::vector<Word> attached;  // scripts given inside an option word
    attached.reserve(w.size());
    bool from_option = false;
    bool sandbox = false;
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
          }
          ++j;
        } else if (t.starts_with("--expression=")) {
          from_option = true;
          attached.push_back(Word{t.substr(13), w[j].dynamic, w[j].quoted});
        } else if (t.starts_with("--file=")) {
          from_option = true;
          if (is_fed_stream(Word{t.substr(7), w[j].dynamic, false})) out_.confident = false;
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
    for (const Word* script : scripts) {
      if (script->dynamic || sed_script_runs_commands(script->text)) out_.confident = false;
    }
  }

  // Whether a sed script holds an `e` command or an `s` command with the `e` flag. A script
  // this reading cannot follow counts as one that does.
  static bool sed_script_runs_commands(std::string_view s) {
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
  void editor(std::string_view name, const std::vector<Word>& w) {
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
    }
  }

  // gdb runs debugger commands given inline (-ex, -iex, --eval-command) or from a file (-x), and
  // `shell` among them runs anything; --args names the program it runs.
  void gdb(const std::vector<Word>& w, int level) {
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
      if (one_of(t, {"-x", "--x", "-ix", "--ix", "-command", "--command", "-init-command", "--init-command"}) &&
          j + 1 < w.size() && is_fed_stream(w[j + 1])) {
        out_.confident = false;
      }
    }
  }

  // xargs runs its command with words read from standard input; with -I/-i/--replace they also
  // replace a string inside the command's words, which then are not known from the line.
  void xargs(const std::vector<Word>& w, int level) {
    std::optional<std::string> replace;
    std::size_t j = 1;
    while (j < w.size()) {
      const std::string& t = w[j].text;
      if (t == "--") {
        ++j;
        break;
      }
      if (t.starts_with("--")) {
        if (t == "--replace") replace = "{}";
        if (t.starts_with("--replace=")) replace = t.substr(10);
        const bool attached = t.find('=') != std::string::npos;
        j += (!attached && one_of(t, {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars",
                                      "--process-slot-var", "--max-lines", "--eof"}))
                 ? 2
                 : 1;
        continue;
      }
      if (t.size() < 2 || t[0] != '-') break;
      std::size_t step = 1;
      for (std::size_t k = 1; k < t.size(); ++k) {
        const char letter = t[k];
        const bool attached = k + 1 < t.size();
        if (letter == 'i') {
          replace = attached ? t.substr(k + 1) : std::string("{}");
          break;
        }
        if (std::string_view("ILnPsEda").find(letter) != std::string_view::npos) {
          if (letter == 'I') replace = attached ? t.substr(k + 1) : (j + 1 < w.size() ? w[j + 1].text : "");
          if (!attached) step = 2;
          break;
        }
      }
      j += step;
    }
    if (j >= w.size()) return;
    std::vector<Word> run(w.begin() + static_cast<std::ptrdiff_t>(j), w.end());
    if (replace) {
      if (replace->empty()) {
        out_.confident = false;
        return;
      }
      for (Word& word : run) word.dynamic = word.dynamic || word.text.find(*replace) != std::string::npos;
    }
    command(std::move(run), true, level + 1);
  }

  // An assignment that makes a shell or another program read code the line does not show.
  void assignment(const Word& w, int level) { assignment(assigned_name(w), w, level); }
  void assignment(std::string_view name, const Word& w, int level) {
    if (names_code_variable(name)) {
      out_.confident = false;
    } else if (names_command_variable(name)) {
      if (w.dynamic) {
        out_.confident = false;
        return;
      }
      script(std::string_view(w.text).substr(w.text.find('=') + 1), true, level + 1);
    }
  }

  // trap [-lp] [action condition...]: the action is a script the shell runs later.
  void trap(const std::vector<Word>& w, int level) {
    std::size_t j = 1;
    while (j < w.size() && (w[j].text == "-l" || w[j].text == "-p" || w[j].text == "-lp" || w[j].text == "-pl")) ++j;
    if (j < w.size() && w[j].text == "--") ++j;
    // One operand, or a number first: every operand is a condition to reset.
    if (w.size() - j < 2 || (all_digits(w[j].text) && !w[j].dynamic)) return;
    if (w[j].dynamic) {
      out_.confident = false;
      return;
    }
    if (w[j].text != "-") script(w[j].text, true, level + 1);
  }

  // watch [options] command...: the words are joined and run by `sh -c`, or run as they are
  // with -x.
  void watch(const std::vector<Word>& w, int level) {
    bool exec = false;
    std::size_t j = 1;
    while (j < w.size()) {
      const std::string& t = w[j].text;
      if (t == "--") {
        ++j;
        break;
      }
      if (t.starts_with("--")) {
        if (t == "--exec") exec = true;
        j += (t == "--interval" || t == "--equexit") ? 2 : 1;
        continue;
      }
      if (t.size() < 2 || t[0] != '-') break;
      std::size_t step = 1;
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (t[k] == 'x') exec = true;
        if (t[k] == 'n' || t[k] == 'q') {
          if (k + 1 == t.size()) step = 2;
          break;
        }
      }
      j += step;
    }
    if (j >= w.size()) return;
    if (exec) {
      inner_from(w, j, level);
      return;
    }
    joined_script(w, j, level);
  }

  // The words from `from` on, joined by blanks and run as a script (eval, watch); a word known
  // only when the line runs makes the script unknown.
  void joined_script(const std::vector<Word>& w, std::size_t from, int level) {
    std::string joined;
    for (std::size_t k = from; k < w.size(); ++k) {
      if (w[k].dynamic) out_.confident = false;
      if (k > from) joined += ' ';
      joined += w[k].text;
    }
    script(joined, true, level + 1);
  }

  // awk runs commands from its program through system(), pipes and `| getline`; a program from
  // a stream is not on the line at all. A program file is its own business.
  void awk(const std::vector<Word>& w) {
    bool from_file = false;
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
        from_file = true;
        if (!value || is_fed_stream(*value)) out_.confident = false;
        j += 2;
      } else if (t.starts_with("--file=") || t.starts_with("--exec=") || t.starts_with("--include=")) {
        from_file = true;
        if (is_fed_stream(Word{t.substr(t.find('=') + 1), w[j].dynamic, false})) out_.confident = false;
        ++j;
      } else if (t.starts_with("-f") || t.starts_with("-E")) {
        from_file = true;
        if (is_fed_stream(Word{t.substr(2), w[j].dynamic, false})) out_.confident = false;
        ++j;
      } else if (t == "-e" || t == "--source") {
        if (value) programs.push_back(value);
        from_file = true;
        j += 2;
      } else if (t.starts_with("--source=")) {
        out_.confident = false;  // rare enough not to take apart
        ++j;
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
    for (const Word* program : programs) {
      const std::string& p = program->text;
      if (program->dynamic || p.find("system") != std::string::npos || p.find('|') != std::string::npos) {
        out_.confident = false;
      }
    }
  }

  // make runs the recipes of its makefile: one from a stream, or given inline with --eval, is
  // not on the line. A named makefile is its own business.
  void make(const std::vector<Word>& w) {
    for (std::size_t j = 1; j < w.size(); ++j) {
      const std::string& t = w[j].text;
      if (t == "--") break;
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
  static bool is_versioned(std::string_view name, std::string_view base) {
    if (!name.starts_with(base)) return false;
    const std::string_view version = name.substr(base.size());
    return std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  }

  static bool is_interpreter(std::string_view name) {
    for (std::string_view base : {"python", "pypy", "perl", "ruby", "lua", "luajit", "php"}) {
      if (is_versioned(name, base)) return true;
    }
    return one_of(name, {"node", "nodejs", "deno", "bun", "tclsh", "wish", "expect", "rscript", "jshell", "osascript",
                         "irb", "julia", "guile", "racket", "sbcl", "ghci", "runghc"});
  }

  // An interpreter reads its program from a file operand, from an option (-c, -e), or else from
  // standard input. A program from a stream or from a variable is not on the line; a named file
  // is its own business. Inline code of another language is not taken apart.
  void interpreter(std::string_view name, const std::vector<Word>& w) {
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
        if ((name.starts_with("python") || name.starts_with("pypy")) && letter == 'm') return;  // a named module
        if (name.starts_with("php") && letter == 'f') {
          if (attached ? is_fed_stream(Word{t.substr(k + 1), w[j].dynamic, false})
                       : (j + 1 >= w.size() || is_fed_stream(w[j + 1]))) {
            out_.confident = false;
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
    if ((name == "deno" || name == "bun") && w[j].text == "eval") out_.inline_program = true;
  }

  void shell(const std::vector<Word>& w, int level) {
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

  void find(const std::vector<Word>& w, int level) {
    for (std::size_t j = 1; j < w.size(); ++j) {
      const std::string t = lowered(w[j].text);
      if (one_of(t, {"-exec", "-execdir", "-ok", "-okdir"})) {
        std::size_t k = j + 1;
        while (k < w.size() && w[k].text != ";" && w[k].text != "+") ++k;
        if (k > j + 1) {
          std::vector<Word> run(w.begin() + static_cast<std::ptrdiff_t>(j + 1),
                                w.begin() + static_cast<std::ptrdiff_t>(k));
          // "{}" becomes each file's name: as a program or inside a script it is not known.
          for (Word& word : run) word.dynamic = word.dynamic || word.text.find("{}") != std::string::npos;
          command(std::move(run), true, level + 1);
        }
        j = k;
      } else if (t == "-delete") {
        out_.commands.push_back({{"rm"}, true, true});  // a deletion, whichever program does it
      } else if (one_of(t, {"-fprint", "-fprint0", "-fprintf", "-fls"})) {
        out_.confident = false;  // writes a file
      }
    }
  }

  // `self`: the index of this git command among the commands found. What git runs is judged:
  // the subcommand without git's own options before it, or what an alias stands for.
  void git(const std::vector<Word>& w, int level, std::size_t self) {
    std::size_t j = 1;
    while (j < w.size()) {
      const std::string& t = w[j].text;
      if (t == "-c" || t == "--config-env" || t.starts_with("--config-env=")) {
        // Settings on the command line can make git run programs (aliases, pagers, editors,
        // ssh commands, hooks): what the line runs is not known from its words.
        out_.confident = false;
        std::string setting = t == "-c" || t == "--config-env" ? (j + 1 < w.size() ? w[j + 1].text : "") : t.substr(13);
        if (lowered(setting).starts_with("alias.")) {
          const std::size_t eq = setting.find('=');
          if (eq != std::string::npos && setting.size() > eq + 1 && setting[eq + 1] == '!') {
            script(std::string_view(setting).substr(eq + 2), true, level + 1);
          }
        }
        j += (t == "-c" || t == "--config-env") ? 2 : 1;
        continue;
      }
      if (t == "--") {
        ++j;
        break;
      }
      if (t.empty() || t[0] != '-') break;
      const bool valued = one_of(t, {"-C", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--super-prefix"});
      j += valued ? 2 : 1;
    }
    if (j >= w.size()) return;
    const std::string& sub = w[j].text;
    if (w[j].dynamic) {
      out_.confident = false;
      return;
    }
    const bool derived = out_.commands[self].derived;
    if (j > 1) {
      // `git -C dir push` runs `git push`: rules name git's subcommands, not its options.
      out_.commands[self].deny_only = true;
      std::vector<std::string> plain{"git"};
      for (std::size_t k = j; k < w.size(); ++k) plain.push_back(w[k].text);
      out_.commands.push_back({std::move(plain), derived, false});
      self = out_.commands.size() - 1;
    }
    if (is_builtin_git_subcommand(sub)) return;
    if (!aliases_) {
      out_.confident = false;  // it may be an alias nobody looked up
      return;
    }
    const GitAliasAnswer answer = aliases_(sub);
    if (!answer.known) out_.confident = false;
    const std::optional<std::string>& alias = answer.value;
    if (!alias) return;
    out_.commands[self].deny_only = true;  // what runs is what the alias stands for
    if (!alias->empty() && (*alias)[0] == '!') {
      script(std::string_view(*alias).substr(1), true, level + 1);
      return;
    }
    // An alias of git words: the line runs git with them.
    std::string expanded = "git " + *alias;
    for (std::size_t k = j + 1; k < w.size(); ++k) expanded += " '" + w[k].text + "'";
    script(expanded, true, level + 1);
  }

  // The options a program knows: short letters that stand alone, short letters that take a value
  // (the rest of the word, else the next word), short letters whose value can only be attached,
  // and long names of either kind ("--name=value" or "--name value"). A long name may be cut
  // short as long as it stays the start of a known one; one that could be a valued option counts
  // as that one.
  struct OptionTable {
    std::string_view flags;
    std::string_view valued;
    std::string_view attached_only = {};
    std::vector<std::string_view> long_flags = {};
    std::vector<std::string_view> long_valued = {};
  };
  struct OptionValue {
    std::string name;  // "-x" or "--long", in full
    Word value;
  };
  struct Options {
    std::size_t operand = 0;  // the first word after the options
    bool known = true;        // every option was one the table knows
    std::string letters;      // the short options given
    std::vector<std::string> longs;
    std::vector<OptionValue> values;

    bool has(std::string_view option) const {
      if (option.size() == 2 && option[0] == '-' && option[1] != '-') return letters.find(option[1]) != std::string::npos;
      return std::find(longs.begin(), longs.end(), option) != longs.end();
    }
  };

  static std::string_view long_option_name(std::string_view given, const OptionTable& table, bool& valued) {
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
  static Options read_options(const std::vector<Word>& w, std::size_t j, const OptionTable& table) {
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
  Options wrapper_options(const std::vector<Word>& w, std::size_t j, const OptionTable& table) {
    Options o = read_options(w, j, table);
    if (!o.known) out_.confident = false;
    return o;
  }

  // A NAME=value given as an option's value: judged as an assignment of the command it runs.
  void assignment_value(const Word& value, int level) {
    const std::size_t eq = value.text.find('=');
    if (eq == std::string::npos || eq == 0) return;
    assignment(std::string_view(value.text).substr(0, eq), value, level);
  }

  // A file a program reads its commands from: one fed by the line is not on it, and a named one
  // is out of sight.
  void command_file(const Word& file) {
    if (is_fed_stream(file)) {
      out_.confident = false;
    } else {
      out_.script_file = true;
    }
  }

  // The words from `from` on, joined by blanks into the command line another shell runs (ssh's
  // remote shell, parallel, tmux). A word whose text comes from an expansion or substitution is
  // not what that shell gets; a glob is expanded into names first, which only add arguments.
  void shell_line(const std::vector<Word>& w, std::size_t from, int level) {
    std::string joined;
    for (std::size_t k = from; k < w.size(); ++k) {
      if (w[k].expanded) out_.confident = false;
      if (k > from) joined += ' ';
      joined += w[k].text;
    }
    script(joined, true, level + 1);
  }

  // GNU parallel [options] [command] (::: args | :::: files)...: the command line, with its
  // replacement strings ({}, {.}, {1}, the -I string) standing for the arguments, is run by a
  // shell for each argument. Without a command every argument is itself a command line, and
  // without argument lists the lines come from standard input or the -a file.
  void parallel(const std::vector<Word>& w, int level) {
    static const OptionTable table{
        "0kquvtXmrxhV",
        "jPSnNLadCIEsJ",
        "iel",
        {"null", "keep-order", "quote", "ungroup", "verbose", "dry-run", "dryrun", "xargs", "group", "line-buffer", "lb",
         "tag", "bar", "progress", "eta", "pipe", "spreadstdin", "pipepart", "no-notice", "will-cite", "shuf",
         "no-run-if-empty", "files", "plain", "version", "help", "noswap", "resume", "resume-failed", "retry-failed",
         "transfer", "cleanup", "round-robin", "fg", "bg", "nonall", "onall", "silent", "keep", "exit", "replace", "eof",
         "max-lines", "ctag", "colour-failed", "cat", "fifo", "compress", "group-by-none"},
        {"jobs", "max-procs", "sshlogin", "sshloginfile", "slf", "max-args", "max-replace-args", "arg-file", "delimiter",
         "colsep", "results", "res", "joblog", "timeout", "delay", "tmpdir", "workdir", "wd", "env", "basefile", "bf",
         "return", "trc", "header", "block", "block-size", "recend", "recstart", "seqreplace", "id", "tagstring", "load",
         "memfree", "retries", "nice", "halt", "halt-on-error", "max-chars", "profile", "ssh", "limit", "termseq",
         "compress-program", "decompress-program", "arg-sep", "arg-file-sep", "ssh-delay", "sshdelay", "tee"}};
    const Options o = wrapper_options(w, 1, table);
    std::vector<std::string> replacements;
    for (const OptionValue& v : o.values) {
      if (v.name == "-I" || v.name == "-i" || v.name == "--replace") {
        if (v.value.dynamic || v.value.text.empty()) out_.confident = false;
        replacements.push_back(v.value.text);
      } else if (one_of(v.name, {"--ssh", "--limit", "--compress-program", "--decompress-program"})) {
        literal_script(v.value, level);
      } else if (v.name == "-J" || v.name == "--profile") {
        out_.script_file = true;  // options, and a command prefix, from a profile file
      } else if (v.name == "--arg-sep" || v.name == "--arg-file-sep") {
        out_.confident = false;  // the argument lists are marked otherwise
      }
    }
    const auto is_separator = [](const Word& word) { return one_of(word.text, {":::", ":::+", "::::", "::::+"}); };
    std::size_t end = o.operand;
    while (end < w.size() && !is_separator(w[end])) ++end;
    if (end > o.operand) {
      // {= perl expression =} is a program of another language inside the command.
      std::vector<Word> run(w.begin() + static_cast<std::ptrdiff_t>(o.operand), w.begin() + static_cast<std::ptrdiff_t>(end));
      for (Word& word : run) {
        if (word.text.find("{=") != std::string::npos) out_.inline_program = true;
        word.text = with_replacements_unknown(word.text, replacements);
      }
      shell_line(run, 0, level);
      return;
    }
    bool listed = false;
    for (std::size_t k = end; k < w.size();) {
      const bool files = w[k].text.starts_with("::::");
      listed = true;
      for (++k; k < w.size() && !is_separator(w[k]); ++k) {
        if (files) {
          command_file(w[k]);
        } else {
          literal_script(w[k], level);
        }
      }
    }
    if (listed) return;
    bool from_file = false;
    for (const OptionValue& v : o.values) {
      if (v.name == "-a" || v.name == "--arg-file") {
        command_file(v.value);
        from_file = true;
      }
    }
    if (!from_file) out_.confident = false;  // the command lines come from standard input
  }

  // A word of parallel's command with each replacement string ({}, {.}, {/}, {//}, {/.}, {#},
  // {%}, {n}, {n.}, ... and the -I strings) read as a variable: known only when the line runs.
  static std::string with_replacements_unknown(const std::string& text, const std::vector<std::string>& replacements) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      bool replaced = false;
      for (const std::string& r : replacements) {
        if (!r.empty() && text.compare(i, r.size(), r) == 0) {
          out += "$PARALLEL_ARG";
          i += r.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      if (text[i] == '{') {
        const std::size_t close = text.find('}', i + 1);
        if (close != std::string::npos && text.find('{', i + 1) > close) {
          out += "$PARALLEL_ARG";
          i = close + 1;
          continue;
        }
      }
      out += text[i++];
    }
    return out;
  }

  // setpriv [options] program...
  void setpriv(const std::vector<Word>& w, int level) {
    static const OptionTable table{
        "dhV",
        "",
        "",
        {"dump", "nnp", "no-new-privs", "keep-groups", "clear-groups", "init-groups", "reset-env", "help", "version"},
        {"inh-caps", "ambient-caps", "bounding-set", "groups", "ruid", "euid", "reuid", "rgid", "egid", "regid",
         "securebits", "pdeathsig", "selinux-label", "apparmor-profile", "landlock-access", "landlock-rule",
         "seccomp-filter"}};
    inner_from(w, wrapper_options(w, 1, table).operand, level);
  }

  // rlwrap [options] command...: the -z filter is a program of its own.
  void rlwrap(const std::vector<Word>& w, int level) {
    static const OptionTable table{
        "AchiInNoRrUvW",
        "bCDefgHlMOPqsStwz",
        "amp",
        {"ansi-colour-aware", "complete-filenames", "help", "case-insensitive", "pass-sigint-as-sigterm", "no-children",
         "no-warnings", "one-shot", "remember", "renice", "mirror-arguments", "version", "polling", "always-readline",
         "multi-line", "prompt-colour"},
        {"break-chars", "command-name", "debug", "extra-char-after-completion", "file", "forget-matching",
         "history-filename", "logfile", "multi-line-ext", "only-cook", "pre-given", "quote-characters", "histsize",
         "substitute-prompt", "set-term-name", "wait-before-prompt", "filter", "history-no-dupes"}};
    const Options o = wrapper_options(w, 1, table);
    for (const OptionValue& v : o.values) {
      if (v.name == "-z" || v.name == "--filter") literal_script(v.value, level);
    }
    inner_from(w, o.operand, level);
  }

  // systemd-run [options] command...: its properties may name commands of their own (ExecStartPre=
  // and the like), --setenv sets the command's variables, and --shell without a command starts
  // an interactive shell.
  void systemd_run(const std::vector<Word>& w, int level) {
    static const OptionTable table{
        "tPqrGSdh",
        "upEHMC",
        "",
        {"user", "system", "scope", "wait", "pipe", "pty", "quiet", "remain-after-exit", "collect", "shell", "same-dir",
         "no-block", "no-ask-password", "send-sighup", "help", "version", "slice-inherit", "on-timezone-change",
         "on-clock-change", "verbose", "ignore-failure", "pty-late"},
        {"unit", "property", "description", "slice", "setenv", "uid", "gid", "nice", "working-directory", "host",
         "machine", "service-type", "on-active", "on-boot", "on-startup", "on-unit-active", "on-unit-inactive",
         "on-calendar", "timer-property", "path-property", "socket-property", "expand-environment", "capsule",
         "background", "json"}};
    const Options o = wrapper_options(w, 1, table);
    for (const OptionValue& v : o.values) {
      if (v.name == "-p" || v.name == "--property") {
        if (v.value.dynamic || lowered(v.value.text).starts_with("exec")) out_.confident = false;
      } else if (v.name == "-E" || v.name == "--setenv") {
        assignment_value(v.value, level);
      }
    }
    if (o.operand >= w.size()) {
      if (o.has("-S") || o.has("--shell")) out_.confident = false;  // an interactive shell
      return;
    }
    inner_from(w, o.operand, level);
  }

  // ssh [options] destination [command...]: the command's words are joined and run by the remote
  // user's shell (the destination may be this machine); without one that shell reads standard
  // input. ProxyCommand, LocalCommand and KnownHostsCommand run here, through the shell.
  void ssh(const std::vector<Word>& w, int level) {
    static const OptionTable table{"46AaCfGgKkMNnqsTtVvXxYy", "BbcDEeFIiJLlmOoPpQRSWw"};
    Options o = wrapper_options(w, 1, table);
    const bool has_destination = o.operand < w.size();
    Options after;
    after.operand = w.size();
    if (has_destination) after = wrapper_options(w, o.operand + 1, table);
    for (const Options* part : {&o, &after}) {
      for (const OptionValue& v : part->values) {
        if (v.name == "-o") {
          ssh_setting(v.value, level);
        } else if (v.name == "-F") {
          command_file(v.value);  // a configuration may name commands of its own
        }
      }
    }
    const auto given = [&](std::string_view letter) { return o.has(letter) || after.has(letter); };
    if (!has_destination || after.operand >= w.size()) {
      // No remote command: an interactive shell on standard input, unless there is nothing to run.
      if (has_destination && !given("-N") && !given("-W") && !given("-O") && !given("-s") && !given("-G") &&
          !given("-V") && !given("-Q")) {
        out_.confident = false;
      }
      return;
    }
    if (given("-s")) return;  // a subsystem's name, not a command
    if (w[o.operand].expanded) out_.confident = false;
    shell_line(w, after.operand, level);
  }

  void ssh_setting(const Word& setting, int level) {
    if (setting.expanded) {
      out_.confident = false;
      return;
    }
    const std::string& t = setting.text;
    const std::size_t end = t.find_first_of("= \t");
    const std::string key = lowered(std::string_view(t).substr(0, end));
    if (!one_of(key, {"proxycommand", "localcommand", "knownhostscommand", "remotecommand"})) return;
    std::size_t start = end == std::string::npos ? t.size() : end;
    while (start < t.size() && (t[start] == '=' || t[start] == ' ' || t[start] == '\t')) ++start;
    script(std::string_view(t).substr(start), true, level + 1);
  }

  // tar runs commands given to some of its options through the shell: --checkpoint-action=exec=,
  // -I/--use-compress-program, --to-command, --rsh-command, --rmt-command, -F/--info-script and
  // --new-volume-script. Its options may stand anywhere, clustered, or in the old form without a
  // dash whose valued letters take the next words in turn.
  void tar(const std::vector<Word>& w, int level) {
    static const std::vector<std::string_view> kCommandOptions{"use-compress-program", "to-command",   "rsh-command",
                                                               "rmt-command",          "info-script",  "new-volume-script",
                                                               "checkpoint-action"};
    static constexpr std::string_view kValued = "bCfFgHIKLNTVX";
    const auto command_option = [&](std::string_view name, const Word& value) {
      if (name != "checkpoint-action") {
        literal_script(value, level);
      } else if (value.expanded) {
        out_.confident = false;
      } else if (value.text.starts_with("exec=")) {
        script(std::string_view(value.text).substr(5), true, level + 1);
      }
    };
    const auto missing = Word{"", true, false, true};
    std::size_t pending = 0;  // words the old form's valued letters still take
    for (std::size_t j = 1; j < w.size(); ++j) {
      const std::string& t = w[j].text;
      if (t == "--") break;
      if (j == 1 && !t.empty() && t[0] != '-') {
        // The old form: "tar cIf prog archive ...".
        std::size_t next = 2;
        for (char letter : t) {
          if (kValued.find(letter) == std::string_view::npos) continue;
          if (letter == 'I' || letter == 'F') command_option("use-compress-program", next < w.size() ? w[next] : missing);
          ++next;
        }
        pending = next - 2;
        continue;
      }
      if (pending > 0) {
        --pending;
        continue;
      }
      if (t.starts_with("--")) {
        const std::size_t eq = t.find('=');
        const std::string_view given = std::string_view(t).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (given.size() < 2) continue;
        for (std::string_view name : kCommandOptions) {
          if (!name.starts_with(given)) continue;
          if (eq != std::string::npos) {
            command_option(name, Word{t.substr(eq + 1), w[j].dynamic, w[j].quoted, w[j].expanded});
          } else {
            command_option(name, j + 1 < w.size() ? w[j + 1] : missing);
            // A shortened name may belong to another option whose value is only attached: the
            // next word is then read as an option of its own as well.
            if (name == given) ++j;
          }
          break;
        }
        continue;
      }
      if (t.size() < 2 || t[0] != '-') continue;
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (kValued.find(t[k]) == std::string_view::npos) continue;
        const bool rest = k + 1 < t.size();
        const Word value = rest ? Word{t.substr(k + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                                : (j + 1 < w.size() ? w[j + 1] : missing);
        if (t[k] == 'I' || t[k] == 'F') command_option("use-compress-program", value);
        if (!rest) ++j;
        break;
      }
    }
  }

  // rsync's -e/--rsh names the remote shell it starts (a command line), and --rsync-path the
  // command the remote shell runs; -M/--remote-option can set either on the other side.
  void rsync(const std::vector<Word>& w, int level) {
    static constexpr std::string_view kValued = "BfMTe";
    const auto missing = Word{"", true, false, true};
    for (std::size_t j = 1; j < w.size(); ++j) {
      const std::string& t = w[j].text;
      if (t == "--") break;
      if (t.starts_with("--")) {
        const std::size_t eq = t.find('=');
        const std::string name = t.substr(0, eq);
        if (!one_of(name, {"--rsh", "--rsync-path", "--remote-option"})) continue;
        const Word value = eq != std::string::npos ? Word{t.substr(eq + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                                                   : (j + 1 < w.size() ? w[j + 1] : missing);
        if (eq == std::string::npos) ++j;
        remote_shell_value(name == "--remote-option" ? "-M" : "-e", value, level);
        continue;
      }
      if (t.size() < 2 || t[0] != '-') continue;
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (kValued.find(t[k]) == std::string_view::npos) continue;
        const bool rest = k + 1 < t.size();
        const Word value = rest ? Word{t.substr(k + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                                : (j + 1 < w.size() ? w[j + 1] : missing);
        if (!rest) ++j;
        if (t[k] == 'e' || t[k] == 'M') remote_shell_value(std::string("-") + t[k], value, level);
        break;
      }
    }
  }

  void remote_shell_value(std::string_view option, const Word& value, int level) {
    if (option == "-M") {
      if (value.dynamic || value.text.find("rsh") != std::string::npos || value.text.find("rsync-path") != std::string::npos)
        out_.confident = false;
      return;
    }
    literal_script(value, level);
  }

  // ed reads its commands, `!` among them, from standard input: whatever feeds it, they are not
  // on the line.
  void ed(const std::vector<Word>& w) {
    for (std::size_t j = 1; j < w.size(); ++j) {
      if (one_of(w[j].text, {"-V", "--version", "-h", "--help"})) return;
    }
    out_.confident = false;
  }

  // cmake -E env|time|chdir run a command; cmake -E rm|remove|remove_directory delete files, as rm
  // does; cmake -P runs a script file.
  void cmake(const std::vector<Word>& w, int level) {
    for (std::size_t j = 1; j + 1 < w.size(); ++j) {
      if (w[j].text == "-P") command_file(w[j + 1]);
    }
    if (w.size() < 3 || w[1].text != "-E") return;
    const std::string& tool = w[2].text;
    if (w[2].dynamic) {
      out_.confident = false;
    } else if (tool == "env") {
      std::size_t j = 3;
      while (j < w.size()) {
        const std::string& t = w[j].text;
        if (t == "--") {
          ++j;
          break;
        }
        if (t.starts_with("--unset=")) {
          ++j;
        } else if (t == "--modify") {
          if (j + 1 < w.size()) assignment_value(w[j + 1], level);
          j += 2;
        } else if (t.starts_with("-")) {
          out_.confident = false;
          ++j;
        } else if (t.find('=') != std::string::npos) {
          assignment_value(w[j], level);
          ++j;
        } else {
          break;
        }
      }
      inner_from(w, j, level);
    } else if (tool == "time") {
      inner_from(w, 3, level);
    } else if (tool == "chdir") {
      inner_from(w, 4, level);
    } else if (one_of(tool, {"rm", "remove", "remove_directory"})) {
      std::vector<std::string> removal{"rm"};
      for (std::size_t k = 3; k < w.size(); ++k) removal.push_back(w[k].text);
      out_.commands.push_back({std::move(removal), true, true});  // a deletion, whichever program does it
    }
  }

  // tmux [options] [command [flags] [arguments]] [; command ...]: the shell commands of
  // new-session, new-window, split-window, respawn-*, run-shell, if-shell, pipe-pane and
  // display-popup run through the shell; commands that only read or end things run nothing; any
  // other command (send-keys types into a shell, set-option, bind-key and source-file change what
  // later runs) is not taken apart. A format's #(...) runs a shell command.
  void tmux(const std::vector<Word>& w, int level) {
    static const OptionTable global{"2CDhlNuvV", "cfLST"};
    const Options o = wrapper_options(w, 1, global);
    for (const OptionValue& v : o.values) {
      if (v.name == "-c") literal_script(v.value, level);
      if (v.name == "-f") command_file(v.value);
    }
    for (std::size_t k = 1; k < w.size(); ++k) {
      if (w[k].text.find("#(") != std::string::npos) out_.confident = false;
    }
    std::vector<Word> current;
    const auto run_current = [&] {
      if (!current.empty()) tmux_command(current, level);
      current.clear();
    };
    for (std::size_t k = o.operand; k < w.size(); ++k) {
      std::string text = w[k].text;
      if (text == ";") {
        run_current();
        continue;
      }
      const bool ends = text.size() > 1 && text.back() == ';' && text[text.size() - 2] != '\\';
      if (ends) text.pop_back();
      current.push_back(Word{text, w[k].dynamic, w[k].quoted, w[k].expanded});
      if (ends) run_current();
    }
    run_current();
  }

  void tmux_command(const std::vector<Word>& c, int level) {
    struct Runner {
      std::vector<std::string_view> names;
      OptionTable options;
    };
    static const std::vector<Runner> kRunners{
        {{"new-session", "new"}, {"AdDEPX", "cefFnstxy"}},
        {{"new-window", "neww"}, {"abdkPS", "cefFnt"}},
        {{"split-window", "splitw"}, {"bdfhIvPZ", "celFpt"}},
        {{"respawn-pane", "respawnp", "respawn-window", "respawnw"}, {"k", "cet"}},
        {{"run-shell", "run"}, {"bCE", "cdt"}},
        {{"if-shell", "if"}, {"bF", "t"}},
        {{"pipe-pane", "pipep"}, {"IOo", "t"}},
        {{"display-popup", "popup"}, {"BCEkN", "bcdehsStTwxy"}},
    };
    static const std::vector<std::string_view> kQuiet{
        "list-sessions", "ls", "list-windows", "lsw", "list-panes", "lsp", "list-clients", "lsc", "list-buffers",
        "lsb", "list-commands", "lscm", "list-keys", "lsk", "has-session", "has", "kill-server", "kill-session",
        "kill-window", "killw", "kill-pane", "killp", "attach-session", "attach", "detach-client", "detach",
        "capture-pane", "capturep", "show-options", "show", "show-window-options", "showw", "show-buffer", "showb",
        "select-window", "selectw", "select-pane", "selectp", "rename-session", "rename", "rename-window", "renamew",
        "resize-pane", "resizep", "wait-for", "wait", "start-server", "start", "show-environment", "showenv",
        "server-info", "info", "display-message", "display", "delete-buffer", "deleteb", "switch-client", "switchc",
        "last-window", "last", "next-window", "next", "previous-window", "prev", "clear-history", "clearhist",
        "refresh-client", "refresh"};
    if (c[0].dynamic) {
      out_.confident = false;
      return;
    }
    const std::string& name = c[0].text;
    if (std::find(kQuiet.begin(), kQuiet.end(), name) != kQuiet.end()) return;
    for (const Runner& runner : kRunners) {
      if (std::find(runner.names.begin(), runner.names.end(), name) == runner.names.end()) continue;
      const Options o = wrapper_options(c, 1, runner.options);
      for (const OptionValue& v : o.values) {
        if (v.name == "-e") assignment_value(v.value, level);
      }
      if (o.operand >= c.size()) return;  // the default shell, which nobody types into
      if (name == "run-shell" || name == "run") {
        if (o.has("-C")) out_.confident = false;  // a tmux command, not a shell command
      }
      if (name == "if-shell" || name == "if") {
        if (o.has("-F")) {
          out_.confident = false;
        } else {
          literal_script(c[o.operand], level);
        }
        if (o.operand + 1 < c.size()) out_.confident = false;  // tmux commands of their own
        return;
      }
      shell_line(c, o.operand, level);
      return;
    }
    out_.confident = false;
  }

  // screen [options] [command...]: the command runs in a new window as it is; -X hands screen
  // commands (stuff types into a shell) to a running session; -c reads a configuration of screen
  // commands; the reattaching and listing options start nothing new.
  void screen(const std::vector<Word>& w, int level) {
    static constexpr std::string_view kValued = "ceEhpsStT";
    static constexpr std::string_view kFlags = "aAdDmOqUilLfnv";
    std::optional<Word> shell_program;
    std::size_t j = 1;
    while (j < w.size()) {
      const std::string& t = w[j].text;
      if (t == "--") {
        ++j;
        break;
      }
      if (t.size() < 2 || t[0] != '-') break;
      if (w[j].expanded) {
        out_.confident = false;
        ++j;
        continue;
      }
      if (one_of(t, {"-ls", "-list", "-wipe", "-r", "-R", "-RR", "-x", "-Q"}) || t.starts_with("-r") || t.starts_with("-x")) {
        return;  // an existing session, or a list of them
      }
      if (t == "-X") {
        out_.confident = false;  // commands for a running session
        return;
      }
      if (t == "-Logfile" || t == "-logfile") {
        j += 2;
        continue;
      }
      std::size_t step = 1;
      for (std::size_t k = 1; k < t.size(); ++k) {
        const char letter = t[k];
        if (kValued.find(letter) != std::string_view::npos) {
          const bool rest = k + 1 < t.size();
          const Word value = rest ? Word{t.substr(k + 1), w[j].dynamic, w[j].quoted, w[j].expanded}
                                  : (j + 1 < w.size() ? w[j + 1] : Word{"", true, false, true});
          if (!rest) step = 2;
          if (letter == 'c') command_file(value);
          if (letter == 's') shell_program = value;
          break;
        }
        if (letter == 'X') {
          out_.confident = false;
          return;
        }
        if (kFlags.find(letter) == std::string_view::npos) {
          out_.confident = false;
          break;
        }
      }
      j += step;
    }
    if (j < w.size()) {
      inner_from(w, j, level);
    } else if (shell_program) {
      command({*shell_program}, true, level + 1);  // the shell it starts
    }
  }

  // at and batch read the commands they schedule from standard input, or from the -f file;
  // listing, showing and removing jobs runs nothing.
  void at(const std::vector<Word>& w) {
    static const OptionTable table{"mMlrdcbvV", "qft"};
    const Options o = read_options(w, 1, table);
    if (o.has("-l") || o.has("-r") || o.has("-d") || o.has("-c") || o.has("-V")) return;
    for (const OptionValue& v : o.values) {
      if (v.name == "-f") {
        command_file(v.value);
        return;
      }
    }
    out_.confident = false;
  }

  CommandAnalysis& out_;
  const GitAliasLookup& aliases_;
  bool stdin_fed_ = false;  // the command being judged reads what the line feeds it
};

}  // namespace

CommandAnalysis analyse(std::string_view command, const GitAliasLookup& aliases) {
  CommandAnalysis out;
  Analyser(out, aliases).script(command, false, 0);
  return out;
}

bool is_builtin_git_subcommand(std::string_view word) {
  static const std::vector<std::string_view> kCommands{"add",
                                                       "am",
                                                       "annotate",
                                                       "apply",
                                                       "archive",
                                                       "bisect",
                                                       "blame",
                                                       "branch",
                                                       "bugreport",
                                                       "bundle",
                                                       "cat-file",
                                                       "check-attr",
                                                       "check-ignore",
                                                       "check-mailmap",
                                                       "check-ref-format",
                                                       "checkout",
                                                       "checkout-index",
                                                       "cherry",
                                                       "cherry-pick",
                                                       "citool",
                                                       "clean",
                                                       "clone",
                                                       "column",
                                                       "commit",
                                                       "commit-graph",
                                                       "commit-tree",
                                                       "config",
                                                       "count-objects",
                                                       "credential",
                                                       "credential-cache",
                                                       "credential-store",
                                                       "daemon",
                                                       "describe",
                                                       "diagnose",
                                                       "diff",
                                                       "diff-files",
                                                       "diff-index",
                                                       "diff-tree",
                                                       "difftool",
                                                       "fast-export",
                                                       "fast-import",
                                                       "fetch",
                                                       "fetch-pack",
                                                       "filter-branch",
                                                       "fmt-merge-msg",
                                                       "for-each-ref",
                                                       "for-each-repo",
                                                       "format-patch",
                                                       "fsck",
                                                       "fsmonitor--daemon",
                                                       "gc",
                                                       "get-tar-commit-id",
                                                       "grep",
                                                       "gui",
                                                       "hash-object",
                                                       "help",
                                                       "hook",
                                                       "http-backend",
                                                       "imap-send",
                                                       "index-pack",
                                                       "init",
                                                       "instaweb",
                                                       "interpret-trailers",
                                                       "log",
                                                       "ls-files",
                                                       "ls-remote",
                                                       "ls-tree",
                                                       "mailinfo",
                                                       "mailsplit",
                                                       "maintenance",
                                                       "merge",
                                                       "merge-base",
                                                       "merge-file",
                                                       "merge-index",
                                                       "merge-tree",
                                                       "mergetool",
                                                       "mktag",
                                                       "mktree",
                                                       "multi-pack-index",
                                                       "mv",
                                                       "name-rev",
                                                       "notes",
                                                       "pack-objects",
                                                       "pack-redundant",
                                                       "pack-refs",
                                                       "patch-id",
                                                       "prune",
                                                       "prune-packed",
                                                       "pull",
                                                       "push",
                                                       "range-diff",
                                                       "read-tree",
                                                       "rebase",
                                                       "reflog",
                                                       "remote",
                                                       "repack",
                                                       "replace",
                                                       "request-pull",
                                                       "rerere",
                                                       "reset",
                                                       "restore",
                                                       "rev-list",
                                                       "rev-parse",
                                                       "revert",
                                                       "rm",
                                                       "send-email",
                                                       "send-pack",
                                                       "shortlog",
                                                       "show",
                                                       "show-branch",
                                                       "show-index",
                                                       "show-ref",
                                                       "sparse-checkout",
                                                       "stage",
                                                       "stash",
                                                       "status",
                                                       "stripspace",
                                                       "submodule",
                                                       "switch",
                                                       "symbolic-ref",
                                                       "tag",
                                                       "unpack-file",
                                                       "unpack-objects",
                                                       "update-index",
                                                       "update-ref",
                                                       "update-server-info",
                                                       "var",
                                                       "verify-commit",
                                                       "verify-pack",
                                                       "verify-tag",
                                                       "version",
                                                       "whatchanged",
                                                       "worktree",
                                                       "write-tree",
                                                       "init-db",
                                                       "replay",
                                                       "backfill",
                                                       "upload-pack",
                                                       "receive-pack",
                                                       "shell",
                                                       "sh-setup",
                                                       "web--browse"};
  return std::find(kCommands.begin(), kCommands.end(), word) != kCommands.end();
}

}  // namespace tavik::permissions::shell_commands
