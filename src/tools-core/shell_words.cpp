/*
 * Cuts a command line into words and operators in one pass from left to right, and reads such
 * words afterwards. Quotes and escapes are gone from the words, so the helpers that look for an
 * assignment or git's subcommand compare plain text. Nothing is expanded: `$X` and `*` stay as
 * written. A separate fixed table maps tool names to input keys. The functions share no state.
 */
#include "tools-core/shell_words.hpp"

#include "platform/text/text.hpp"

namespace tavik::tools_core {

// The line `a "b;c"&&d` gives a, b;c, && and d: the quoted semicolon stays in its word, and &&
// ends a word without any space.
std::vector<std::string> split_shell_words(std::string_view command) {
  std::vector<std::string> tokens;
  std::string word;
  enum class Quote { None, Double, Single } quote = Quote::None;
  // Empty words are dropped, so `""` leaves no token. The clear is needed because a moved-from
  // string has no promised content.
  auto flush = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    word.clear();
  };
  std::size_t pos = 0;
  // Steps by whole characters, while `raw` keeps their original bytes for the word.
  auto next = [&](char32_t& c, std::string_view& raw) {
    auto d = text::decode_at(command, pos);
    c = d.scalar;
    raw = command.substr(pos, d.length);
    pos += d.length;
  };
  while (pos < command.size()) {
    char32_t c;
    std::string_view raw;
    next(c, raw);
    if (quote != Quote::None) {
      if ((quote == Quote::Double && c == U'"') || (quote == Quote::Single && c == U'\'')) {
        quote = Quote::None;
      } else if (quote == Quote::Double && c == U'\\') {
        // In double quotes the character after a backslash is kept whatever it is, and in single
        // quotes a backslash is plain text.
        if (pos < command.size()) {
          next(c, raw);
          word.append(raw);
        }
      } else {
        word.append(raw);
      }
      continue;
    }
    // Must come before the white-space test, which would swallow the line feed as a mere gap and
    // join two commands.
    if (c == U'\n' || c == U';') {
      flush();
      tokens.emplace_back(raw);
    } else if (text::is_white_space(c)) {
      flush();
    } else if (c == U'"') {
      quote = Quote::Double;
    } else if (c == U'\'') {
      quote = Quote::Single;
    } else if (c == U'&' || c == U'|') {
      flush();
      // Operators pair up from the left: `|||` gives || and then |.
      if (pos < command.size() && command[pos] == static_cast<char>(c)) {
        tokens.push_back(std::string(2, static_cast<char>(c)));
        ++pos;
      } else {
        tokens.emplace_back(raw);
      }
    } else if (c == U'\\') {
      if (pos < command.size()) {
        next(c, raw);
        word.append(raw);
      }
    } else {
      word.append(raw);
    }
  }
  flush();
  return tokens;
}

// Only the part before the first "=" is checked, so `A=` and `A=b=c` both pass.
bool is_env_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (word[0] >= '0' && word[0] <= '9') return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::size_t> git_subcommand_index(const std::vector<std::string>& words, std::size_t git_index) {
  std::size_t i = git_index + 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") {
      if (i + 1 < words.size()) return i + 1;
      return std::nullopt;
    }
    if (word.empty() || word[0] != '-') return i;
    // Lower-casing makes -C and -c one name, which works because both take a value. In `git -C dir
    // --git-dir=x stash` the index goes from 1 to 3, then to 4, the place of stash.
    std::string name = word.substr(0, word.find('='));
    for (auto& ch : name) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    const bool takes_value = name == "-c" || name == "--git-dir" || name == "--work-tree" || name == "--namespace" ||
                             name == "--exec-path" || name == "--config-env";
    if (takes_value && word.find('=') == std::string::npos) {
      // May step past the end, as for `git -C`; the loop then stops and there is no subcommand.
      i += 2;
    } else {
      i += 1;
    }
  }
  return std::nullopt;
}

// Names match byte for byte. The views point at string literals, so they outlive the call.
std::optional<std::vector<std::string_view>> summary_input_keys(std::string_view tool) {
  using Keys = std::vector<std::string_view>;
  if (tool == "Read" || tool == "Edit" || tool == "Write" || tool == "NotebookEdit") return Keys{"file_path"};
  if (tool == "Bash") return Keys{"command"};
  if (tool == "Grep" || tool == "Glob") return Keys{"pattern", "path"};
  if (tool == "Agent") return Keys{"description"};
  if (tool == "WebSearch" || tool == "ToolSearch") return Keys{"query"};
  if (tool == "WebFetch") return Keys{"url"};
  if (tool == "Skill") return Keys{"skill"};
  if (tool == "SendMessage") return Keys{"to", "summary"};
  if (tool == "Sleep") return Keys{"duration_ms"};
  if (tool == "EscalateQuestion") return Keys{"question"};
  if (tool == "ResolveEscalation") return Keys{"agent_id", "answer"};
  if (tool == "TodoWrite") return Keys{};
  return std::nullopt;
}

}  // namespace tavik::tools_core
