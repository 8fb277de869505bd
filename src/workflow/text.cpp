/*
 * Shapes script text for single-line display by collapsing white space, shortening and escaping.
 */
#include "workflow/text.hpp"

#include "platform/text/text.hpp"

namespace tavik::workflow_text {

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decode_at(text, i);
    const std::string_view piece = text.substr(i, d.length);
    i += d.length;
    if (text::is_white_space(d.scalar)) {
      // White space is only remembered here and written before the next visible character, so none
      // appears at either end: "  a \n b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(piece);
  }
  return out;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
  if (text::scalar_count(text) <= max_chars) return std::string(text);
  // The dots come on top of the limit: "abcdef" with 4 gives "abcd...".
  std::string out(text::take_scalars(text, max_chars));
  out += "...";
  return out;
}

std::string escape_mermaid_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is sound in UTF-8, where no multi-byte character contains an ASCII byte.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tavik::workflow_text
