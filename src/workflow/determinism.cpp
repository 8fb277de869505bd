/*
 * Decides whether a script's code mentions the clock or random numbers by searching a copy with
 * its strings and comments blanked. reject_nondeterministic_apis builds that copy with
 * mask_strings_and_comments and looks for fixed patterns in it.
 */
#include "workflow/determinism.hpp"

#include <array>

#include "platform/text/text.hpp"

namespace tavik::workflow {

// A single pass that carries the open quote and a pending escape. The result is for searching
// only: its offsets do not match the script's, since a line comment adds nothing and a multi-byte
// character in a string becomes one space.
std::string mask_strings_and_comments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char quote = 0;  // the quote of the string we are in
  bool escape = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = text::decode_at(s, i).length;
    const char c = s[i];
    if (quote) {
      // Each character of a string, whatever its length in bytes, becomes one space.
      if (escape) {
        // The character after a backslash is used up here, so the middle quote of 'a\'b' does not
        // end the string.
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == quote) {
        quote = 0;
      }
      out += ' ';
      i += len;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      out += ' ';
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const std::size_t nl = s.find('\n', i + 2);
      if (nl == std::string_view::npos) break;
      i = nl;  // the line feed itself is copied below
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t j = i + 2;
      for (;;) {
        // An unclosed block comment runs to the end of the script.
        if (j >= s.size()) return out;
        if (s[j] == '*' && j + 1 < s.size() && s[j + 1] == '/') {
          out += "  ";
          j += 2;
          break;
        }
        const std::size_t l = text::decode_at(s, j).length;
        out += s[j] == '\n' ? '\n' : ' ';
        j += l;
      }
      i = j;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

bool reject_nondeterministic_apis(std::string_view script) {
  static constexpr std::array<std::string_view, 12> kPatterns = {
      "Date.now",        "Math.random", "new Date", "Date[",  "Date .", "Date(",
      "new\nDate",       "new\rDate",   "globalThis.Date", "globalThis[", "Math[", "Math . random"};
  const std::string masked = mask_strings_and_comments(script);
  for (auto pattern : kPatterns) {
    // Date.now() in code is found, while a quoted 'Date.now' is only spaces by now.
    if (masked.find(pattern) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tavik::workflow
