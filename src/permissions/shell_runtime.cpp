/*
 * Turns command text into words at two levels of care and judges single words by their spelling.
 * The splitter walks the text once with a quote state and an escape flag, and gives up with an
 * Unsupported chain at the first construct it does not model. The white-space helpers ignore
 * quoting and never refuse. The two generalizable functions build on them: they cut the text at
 * white space, rule out a leading assignment, then test a word's shape before returning it.
 */
#include "permissions/shell_runtime.hpp"

#include <array>

#include "platform/text/text.hpp"

namespace tavik::permissions::shell_runtime {
namespace {

// Vertical tab is not in the set, so it stays inside a word.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The size must match the list: a larger one would leave an empty entry, equal to the empty name
// that a word such as `bin/` is reduced to.
constexpr std::array<std::string_view, 21> kShellsAndLaunchers{
    "sh",  "bash",  "zsh",    "fish",  "csh",     "tcsh", "ksh",  "dash", "cmd",  "powershell", "pwsh",
    "env", "xargs", "stdbuf", "nohup", "timeout", "time", "nice", "sudo", "doas", "pkexec"};

// One pass over a command, building words and "&&"-separated segments.
class Splitter {
 public:
  // Every `return {}` yields the default kind, Unsupported, and drops the words gathered so far.
  // Quote, escape and word state live in members that are not reset, so one object serves one run.
  CommandChain run(std::string_view command) {
    const std::string_view text = text::trim(command);
    if (text.empty()) return {};
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      switch (quote_) {
        case Quote::Single:
          if (c == '\'') {
            quote_ = Quote::None;
          } else {
            word_ += c;
          }
          // `continue` moves to the next character; only the unquoted case breaks out of this
          // switch to reach the operator handling below.
          continue;
        case Quote::Double:
          if (escape_) {
            word_ += c;
            escape_ = false;
          } else if (c == '"') {
            quote_ = Quote::None;
          } else if (c == '\\') {
            escape_ = true;
          } else if (c == '`') {
            // Double quotes do not stop a shell from running backticks or `$(`, so both are
            // refused here, while single quotes keep them as text.
            return {};
          } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
            return {};
          } else {
            word_ += c;
          }
          continue;
        case Quote::None:
          break;
      }
      if (escape_) {
        word_ += c;
        escape_ = false;
        continue;
      }
      switch (c) {
        case ' ':
        case '\t':
        case '\f':
          end_word();
          break;
        case '\n':
        case '\r':
        case '`':
        case '(':
        case ')':
        case ';':
        case '<':
        case '>':
        case '|':
          return {};
        case '"':
          // Opening a quote does not end the word, so `a"b c"d` becomes the single word `ab cd`.
          quote_ = Quote::Double;
          break;
        case '\'':
          quote_ = Quote::Single;
          break;
        case '\\':
          escape_ = true;
          break;
        case '$':
          // Only `$(` is refused; `$HOME` stays in the word as written, unexpanded.
          if (i + 1 < text.size() && text[i + 1] == '(') return {};
          word_ += c;
          break;
        case '&':
          if (i + 1 >= text.size() || text[i + 1] != '&') return {};
          // Steps over the second `&`, which would otherwise be read as the start of another
          // operator.
          ++i;
          end_word();
          // Refuses an operator with nothing before it, as in `&& ls` or `a && && b`.
          if (segment_.empty()) return {};
          segments_.push_back(std::move(segment_));
          segment_.clear();
          break;
        default:
          word_ += c;
          break;
      }
    }
    // An open quote or a trailing backslash means the last word is incomplete.
    if (quote_ != Quote::None || escape_) return {};
    end_word();
    // Catches a trailing `&&`, as in `ls &&`, and text made only of empty quotes.
    if (segment_.empty()) return {};
    segments_.push_back(std::move(segment_));
    CommandChain chain;
    // The kind is read before the move below empties the list. `git add . && git log` gives two
    // segments, hence Chain.
    chain.kind = segments_.size() == 1 ? CommandChain::Kind::Single : CommandChain::Kind::Chain;
    chain.segments = std::move(segments_);
    return chain;
  }

 private:
  enum class Quote { None, Single, Double };

  // An empty word (from '' or "") never becomes a word.
  void end_word() {
    if (!word_.empty()) segment_.push_back(std::move(word_));
    word_.clear();
  }

  Quote quote_ = Quote::None;
  // Shared by unquoted and double-quoted text; it cannot leak between them, since a quote closes
  // only while it is false.
  bool escape_ = false;
  std::string word_;
  Words segment_;
  std::vector<Words> segments_;
};

}  // namespace

CommandChain split_command_chain(std::string_view command) { return Splitter{}.run(command); }

Words ascii_words(std::string_view text) {
  Words words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    // Trailing white space leaves `i` equal to `start`, and this test keeps it from adding an
    // empty word.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::optional<std::string> first_command_word(std::string_view command) {
  const std::string_view text = text::trim_start(command);
  if (text.empty()) return std::nullopt;
  if (text.front() == '"' || text.front() == '\'') {
    const std::size_t close = text.find(text.front(), 1);
    return std::string(close == std::string_view::npos ? text : text.substr(0, close + 1));
  }
  std::size_t end = 0;
  while (end < text.size() && !is_ascii_space(text[end])) ++end;
  return std::string(text.substr(0, end));
}

bool is_shell_or_launcher(std::string_view word) {
  auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  while (!word.empty() && is_quote(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_quote(word.back())) word.remove_suffix(1);
  std::string name(word);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // The length test keeps the subtraction from wrapping. Order matters: `"C:\bin\Bash.EXE"` loses
  // its quotes, then its directory, then the suffix, and `Bash` matches.
  if (name.size() >= 4 && text::ascii_iequals(std::string_view(name).substr(name.size() - 4), ".exe")) {
    name.resize(name.size() - 4);
  }
  for (std::string_view known : kShellsAndLaunchers) {
    if (text::ascii_iequals(name, known)) return true;
  }
  return false;
}

bool is_env_assignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (!is_ascii_alpha(word[0]) && word[0] != '_') return false;
  for (std::size_t i = 1; i < eq; ++i) {
    const char c = word[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool is_plain_subcommand(std::string_view word) {
  if (word.empty() || !(word[0] >= 'a' && word[0] <= 'z')) return false;
  std::size_t piece = 0;  // length of the current '-'-separated piece
  for (char c : word) {
    if (c == '-') {
      // Stops at the second dash of `a--b`; the final test rejects `build-`, whose last piece has
      // length 0.
      if (piece == 0) return false;
      piece = 0;
    } else if (is_lower_alnum(c)) {
      ++piece;
    } else {
      return false;
    }
  }
  return piece > 0;
}

std::optional<std::string> generalizable_program(std::string_view command) {
  const Words words = ascii_words(command);
  if (words.empty() || is_env_assignment(words[0])) return std::nullopt;
  if (is_plain_subcommand(words[0]) && !is_shell_or_launcher(words[0])) return words[0];
  return std::nullopt;
}

std::optional<std::string> generalizable_program_and_subcommand(std::string_view command) {
  const Words words = ascii_words(command);
  // Without this test `FOO=1 git` would be returned as program and subcommand, because the first
  // word's shape is not checked below.
  if (words.empty() || is_env_assignment(words[0])) return std::nullopt;
  if (words.size() >= 2 && is_plain_subcommand(words[1])) return words[0] + " " + words[1];
  return std::nullopt;
}

}  // namespace tavik::permissions::shell_runtime
