/*
 * Splits text into lines and words, trims it and compares or lowers ASCII letters. The white space
 * functions walk whole scalars with decode_at and ask is_white_space about each, so a multi-byte
 * space is recognised as a unit, while malformed bytes count as text. Line splitting and the ASCII
 * functions work on plain bytes. The pieces returned as views last only as long as the caller's
 * bytes; collapsing and lowering build new strings.
 */
#include "platform/text/text.hpp"


namespace tavik::text {

// ---- Lines -----------------------------------------------------------------------------------

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(s);
      break;
    }
    std::string_view line = s.substr(0, nl);
    // Only the one carriage return next to the line feed goes: "a\r\r\n" yields "a\r", and a final
    // "b\r" without a line feed stays whole.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    s.remove_prefix(nl + 1);
  }
  return lines;
}

// ---- White space -------------------------------------------------------------------------------

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  // Start of the word being read; npos means the scan is between words.
  std::size_t word = std::string_view::npos;
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedScalar d = decode_at(s, i);
    const bool space = d.valid && is_white_space(d.scalar);
    if (space && word != std::string_view::npos) {
      out.push_back(s.substr(word, i - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = i;
    }
    i += d.length;
  }
  // A word that runs to the end has no space after it to close it.
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  for (std::string_view word : split_white_space(s)) {
    // Words are never empty, so an empty `out` means the first word, which takes no space before
    // it.
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedScalar d = decode_at(s, i);
    if (!d.valid || !is_white_space(d.scalar)) break;
    i += d.length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Stepping by scalars matters here: U+3000 is E3 80 80, and its last byte alone would decode
    // as invalid and stop the trim.
    const std::size_t start = prev_char_boundary(s, end);
    const DecodedScalar d = decode_at(s, start);
    if (!d.valid || !is_white_space(d.scalar)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

namespace {
// Bytes of multi-byte scalars fall outside A..Z whether char is signed or not, so UTF-8 text
// passes through intact.
char ascii_lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_byte(a[i]) != ascii_lower_byte(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_byte(c);
  return out;
}

}  // namespace tavik::text
