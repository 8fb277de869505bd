/*
 * Rewrites text so that characters which act or stay unseen become visible escapes. Both filters
 * step through the input one decoded scalar at a time and copy what they do not escape byte for
 * byte.
 */
#include "platform/text/control_escape.hpp"

#include "platform/text/text.hpp"

namespace tavik::text {

std::string escape_controls(std::string_view s, bool keep_line_feeds) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedScalar d = decode_at(s, i);
    if (!d.valid) {
      // Each byte of an invalid sequence gets its own escape, in upper-case hex.
      for (std::size_t k = i; k < i + d.length; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        out += "\\x";
        out.push_back("0123456789ABCDEF"[b >> 4]);
        out.push_back("0123456789ABCDEF"[b & 0xF]);
      }
      i += d.length;
      continue;
    }
    const char32_t c = d.scalar;
    if ((c < 0x20 && !(keep_line_feeds && c == '\n')) || (c >= 0x7F && c <= 0x9F)) {
      out += "\\u{";
      if (c >= 0x10) out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
      out.push_back('}');
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

void append_hex_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool wide = c > 0xFFFF;
  out += wide ? "\\U" : "\\u";
  for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

std::string escape_format_characters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedScalar d = decode_at(s, i);
    // Invalid bytes pass through unchanged here, unlike in escape_controls.
    if (d.valid && is_format_character(d.scalar))
      append_hex_escape(out, d.scalar);
    else
      out.append(s.substr(i, d.length));
    i += d.length;
  }
  return out;
}

}  // namespace tavik::text
