#include "platform/text/text.hpp"

#include <utf8proc.h>

namespace tavik::text {

// ---- Debug form ------------------------------------------------------------------------------

namespace {

bool prints_in_debug_form(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // Nothing past the last code point prints, so the table lookups below only see values in range.
  if (c > 0x10FFFF) return false;
  const auto cp = static_cast<utf8proc_int32_t>(c);
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      break;
  }
  // Grapheme_Extend: the Extend break class without the emoji skin-tone modifiers.
  const bool extends = utf8proc_get_property(cp)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
  return !extends || (c >= 0x1F3FB && c <= 0x1F3FF);
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const DecodedScalar d = decode_at(s, i);
    // The index moves on before any `continue` below, so from here the unit just read starts at i
    // - d.length.
    i += d.length;
    if (!d.valid) {
      // Bytes that are not UTF-8 (a path can hold them) show as \xHH each.
      for (std::size_t k = i - d.length; k < i; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        out += "\\x";
        out.push_back("0123456789ABCDEF"[b >> 4]);
        out.push_back("0123456789ABCDEF"[b & 0xF]);
      }
      continue;
    }
    switch (d.scalar) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (prints_in_debug_form(d.scalar)) {
      out.append(s.data() + i - d.length, d.length);
      continue;
    }
    out += "\\u{";
    bool started = false;
    // Six hex digits cover the whole scalar range. Leading zeros are dropped, but zeros after the
    // first digit stay: U+200B yields 0, 0, 2, 0, 0, b and prints 200b.
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned digit = (d.scalar >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    out.push_back('}');
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_debug_quoted(out, s);
  return out;
}

}  // namespace tavik::text
