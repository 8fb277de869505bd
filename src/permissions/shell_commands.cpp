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

bool is_assignment(const Word& w) {
  const std::size_t eq = w.text.find('=');
  if (eq == std::string::npos || eq == 0 || !is_name_start(w.text[0])) return false;
  return std::all_of(w.text.begin(), w.text.begin() + static_cast<std::ptrdiff_t>(eq), is_name_char);
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), w) != names.end();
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
      finish(words, derived, level);
      words.clear();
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
          word.dynamic = in_word = true;
          break;
        case '$':
          dollar(s, i, word, derived, level);
          in_word = true;
          break;
        case '|':
          end_command();
          if (i + 1 < s.size() && (s[i + 1] == '|' || s[i + 1] == '&')) ++i;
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
            word.dynamic = in_word = true;
            break;
          }
          if (in_word && all_digits(word.text) && !word.quoted && !word.dynamic) {
            word = Word{};  // the descriptor number, not a word
            in_word = false;
          } else {
            end_word();
          }
          std::string_view rest = s.substr(i);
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
        word.dynamic = true;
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
      word.dynamic = true;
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
      word.dynamic = true;
    } else if (next == '\'' && !in_quotes) {
      std::size_t j = i + 2;
      for (; j < s.size() && s[j] != '\''; ++j) {
        if (s[j] == '\\' && j + 1 < s.size()) {
          word.dynamic = true;  // escapes decode to other bytes: the text is not what runs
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
      word.dynamic = true;
    } else {
      word.text += '$';
    }
  }

  void finish(std::vector<Word>& words, bool derived, int level) {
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
    while (program < words.size() && is_assignment(words[program])) ++program;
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
      while (j < w.size() && is_assignment(w[j])) ++j;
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
    } else if (name == "busybox") {
      inner_from(w, 1, level);
    } else if (name == "xargs") {
      inner_from(
          w,
          skip_options(w, 1, "ILnPsEda",
                       {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars", "--process-slot-var"}),
          level);
    } else if (one_of(name, {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "yash"})) {
      shell(w, level);
    } else if (name == "eval") {
      std::string joined;
      for (std::size_t j = 1; j < w.size(); ++j) {
        if (w[j].dynamic) out_.confident = false;
        if (j > 1) joined += ' ';
        joined += w[j].text;
      }
      script(joined, true, level + 1);
    } else if (name == "find") {
      find(w, level);
    } else if (name == "git") {
      git(w, level, self);
    } else if (one_of(name, {"pwsh", "powershell", "cmd", "pwsh.exe", "powershell.exe", "cmd.exe"})) {
      if (w.size() > 1) out_.confident = false;  // another shell language
    }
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
        j += one_of(t, {"--rcfile", "--init-file"}) ? 2 : 1;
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
    if (!runs_string) return;  // a script file: what it does is the file's business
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
          command(std::vector<Word>(w.begin() + static_cast<std::ptrdiff_t>(j + 1),
                                    w.begin() + static_cast<std::ptrdiff_t>(k)),
                  true, level + 1);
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

  CommandAnalysis& out_;
  const GitAliasLookup& aliases_;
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
