#include "tui/scan/git_quoted_path.hpp"

namespace tavik::tui::scan {
namespace {

// The letter after a backslash, and the byte it stands for.
std::optional<char> simple_escape(char c) {
  static constexpr std::string_view kLetters = "abtnvfr\"\\";
  static constexpr std::string_view kBytes = "\a\b\t\n\v\f\r\"\\";
  const std::size_t at = kLetters.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return kBytes[at];
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::optional<std::string> unquote_git_path(std::string_view line) {
  if (line.size() < 2 || line.front() != '"') return std::nullopt;
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (i + 1 != line.size()) return std::nullopt;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    if (auto e = simple_escape(line[i])) {
      out += *e;
      continue;
    }
    // One byte as three octal digits; the first is at most 3 so the value fits in a byte.
    if (i + 2 < line.size() && line[i] >= '0' && line[i] <= '3' && is_octal(line[i + 1]) && is_octal(line[i + 2])) {
      out += static_cast<char>(((line[i] - '0') << 6) | ((line[i + 1] - '0') << 3) | (line[i + 2] - '0'));
      i += 2;
      continue;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tavik::tui::scan
