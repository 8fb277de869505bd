#include "message/code_highlight.hpp"

#include <algorithm>
#include <array>

#include "platform/text/text.hpp"

namespace tavik::message::markdown_render {
namespace {

enum class Group { Shell, Hash, Json, Default };

constexpr std::array<std::string_view, 42> kGeneralKeywords = {
    "as",        "async",  "await", "break", "case", "catch", "class",    "const", "continue", "def",    "else",
    "enum",      "export", "false", "fn",    "for",  "from",  "function", "if",    "impl",     "import", "in",
    "interface", "let",    "loop",  "match", "mod",  "mut",   "null",     "pub",   "return",   "self",   "static",
    "struct",    "throw",  "trait", "true",  "try",  "type",  "use",      "var",   "while"};
constexpr std::array<std::string_view, 14> kShellKeywords = {
    "case", "do", "done", "elif", "else", "esac", "fi", "for", "function", "if", "in", "then", "until", "while"};
constexpr std::array<std::string_view, 3> kJsonKeywords = {"false", "null", "true"};

// Palette indexes of the token classes.
constexpr std::uint8_t kCommentColor = 244;
constexpr std::uint8_t kStringColor = 114;
constexpr std::uint8_t kNumberColor = 179;
constexpr std::uint8_t kKeywordColor = 111;

Group group_of(const std::optional<std::string>& lang) {
  if (!lang) return Group::Default;
  const std::string& l = *lang;
  if (l == "sh" || l == "zsh" || l == "bash" || l == "shell") return Group::Shell;
  if (l == "py" || l == "yml" || l == "yaml" || l == "toml") return Group::Hash;
  if (l == "json") return Group::Json;
  return Group::Default;
}

bool takes_hash(Group g) { return g != Group::Json; }
bool takes_slashes(Group g) { return g == Group::Default; }

bool is_keyword(Group g, std::string_view word) {
  auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), word) != list.end(); };
  switch (g) {
    case Group::Shell:
      return in(kShellKeywords);
    case Group::Json:
      return in(kJsonKeywords);
    case Group::Hash:
    case Group::Default:
      return in(kGeneralKeywords);
  }
  return false;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> normalize_language(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  std::string_view t = text::trim(*language);
  if (t.empty()) return std::nullopt;
  if (text::ascii_iequals(t, "python")) return std::string("py");
  return std::string(t);
}

void push_merged_span(std::vector<term::Span>& spans, std::string_view text, const term::Style& style) {
  if (text.empty()) return;
  if (!spans.empty() && spans.back().style == style) {
    spans.back().content.append(text);
    return;
  }
  spans.emplace_back(std::string(text), style);
}

std::vector<term::Span> highlight_code_line(std::string_view line, const std::optional<std::string>& language,
                                            const term::Style& base) {
  const Group group = group_of(normalize_language(language));
  const term::Style comment = base.with_fg(term::Color::indexed(kCommentColor));
  const term::Style string = base.with_fg(term::Color::indexed(kStringColor));
  const term::Style number = base.with_fg(term::Color::indexed(kNumberColor));
  const term::Style keyword = base.with_fg(term::Color::indexed(kKeywordColor)).bold();
  std::vector<term::Span> spans;
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    const std::string_view rest = line.substr(i);
    const char c = line[i];
    if ((takes_hash(group) && rest.starts_with("#")) || (takes_slashes(group) && rest.starts_with("//"))) {
      push_merged_span(spans, rest, comment);
      break;
    }
    std::size_t end = i + 1;
    const term::Style* style = &base;
    if (c == '"' || c == '\'' || c == '`') {
      end = n;
      for (std::size_t j = i + 1; j < n; ++j) {
        if (line[j] == '\\') {
          ++j;  // the escaped character never closes the string
          continue;
        }
        if (line[j] == c) {
          end = j + 1;
          break;
        }
      }
      // A backslash as the last byte may point past a multi-byte character's start: stay on
      // character boundaries.
      end = std::min(text::ceil_char_boundary(line, end), n);
      style = &string;
    } else if (ascii_digit(c)) {
      while (end < n && (ascii_digit(line[end]) || ascii_alpha(line[end]) || line[end] == '_' || line[end] == '.'))
        ++end;
      style = &number;
    } else if (ascii_alpha(c) || c == '_') {
      while (end < n && (ascii_alpha(line[end]) || ascii_digit(line[end]) || line[end] == '_')) ++end;
      if (is_keyword(group, line.substr(i, end - i))) style = &keyword;
    } else {
      end = text::next_char_boundary(line, i);
    }
    push_merged_span(spans, line.substr(i, end - i), *style);
    i = end;
  }
  return spans;
}

}  // namespace tavik::message::markdown_render
