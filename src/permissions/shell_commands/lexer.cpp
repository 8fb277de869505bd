// Reading a shell command line: lists, pipelines, groups, quoting, substitutions, redirections
// and here-documents, down to the words of each simple command, which command() then takes apart.
// What the line feeds a command's standard input is noted for programs that read their commands
// from it.

#include "permissions/shell_commands/analyser.hpp"

#include <algorithm>

#include "platform/text/decimal.hpp"

namespace tavik::permissions::shell_commands::detail {

namespace {

// Where the arithmetic that starts at `from` (after "((" or "$((") ends: the first of the "))"
// that closes it, or npos when a lone ")" closes it first, which makes it a subshell inside a
// group or a substitution after all.
std::size_t arithmetic_end(std::string_view s, std::size_t from) {
  int depth = 0;
  for (std::size_t k = from; k < s.size(); ++k) {
    if (s[k] == '(') {
      ++depth;
    } else if (s[k] == ')') {
      if (depth > 0) {
        --depth;
      } else {
        return k + 1 < s.size() && s[k + 1] == ')' ? k : std::string_view::npos;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Parses a whole script; the commands found are `derived` when the script is run by another
// command of the line.
void Analyser::script(std::string_view s, bool derived, int level) {
  if (level > kMaxDepth) {
    out_.confident = false;
    return;
  }
  std::size_t pos = 0;
  if (list(s, pos, false, derived, level)) out_.confident = false;  // a ")" closed nothing
}

// One command list, up to the end of `s` or (with `until_paren`) its closing ")". Returns true
// when it stopped at a ")", with `pos` after it.
bool Analyser::list(std::string_view s, std::size_t& pos, bool until_paren, bool derived, int level) {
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
      if (redirect_output && word.text != "/dev/null" && !text::is_ascii_digits(word.text) && word.text != "-") {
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
        if (in_word && text::is_ascii_digits(word.text) && !word.quoted && !word.dynamic) {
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
        if (!in_word && words.empty() && i + 1 < s.size() && s[i + 1] == '(') {
          // ((...)): an arithmetic command.
          if (const std::size_t close = arithmetic_end(s, i + 2); close != std::string_view::npos) {
            arithmetic(s.substr(i + 2, close - (i + 2)), derived, level);
            i = close + 1;
            break;
          }
        }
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
bool Analyser::quoted_text(std::string_view s, std::size_t& i, Word& word, char close, bool derived, int level) {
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
void Analyser::backtick(std::string_view s, std::size_t& i, bool derived, int level) {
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
void Analyser::dollar(std::string_view s, std::size_t& i, Word& word, bool derived, int level, bool in_quotes) {
  const char next = i + 1 < s.size() ? s[i + 1] : '\0';
  if (next == '(' && i + 2 < s.size() && s[i + 2] == '(') {
    if (const std::size_t close = arithmetic_end(s, i + 3); close != std::string_view::npos) {
      arithmetic(s.substr(i + 3, close - (i + 3)), derived, level);
      i = close + 1;
      word.dynamic = word.expanded = true;
      return;
    }
  }
  if (next == '[') {
    // $[...], the old form of $((...)).
    int depth = 0;
    std::size_t j = i + 1;
    for (; j < s.size(); ++j) {
      if (s[j] == '[') ++depth;
      if (s[j] == ']' && --depth == 0) break;
    }
    if (j >= s.size()) out_.confident = false;
    arithmetic(s.substr(i + 2, std::min(j, s.size()) - (i + 2)), derived, level);
    i = std::min(j, s.size() - 1);
    word.dynamic = word.expanded = true;
    return;
  }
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
    parameter_expansion(inner);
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

void Analyser::finish(std::vector<Word>& words, bool derived, int level, bool stdin_fed) {
  // Every command the wrappers and scripts of this one run shares its standard input.
  const bool outer = stdin_fed_;
  stdin_fed_ = outer || stdin_fed;
  finish_command(words, derived, level);
  stdin_fed_ = outer;
}

void Analyser::finish_command(std::vector<Word>& words, bool derived, int level) {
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

}  // namespace tavik::permissions::shell_commands::detail
