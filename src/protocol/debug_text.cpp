#include "protocol/debug_text.hpp"

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::protocol {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Decodes one well-formed UTF-8 scalar at `pos`; returns its length, or 0 when the bytes there
// are not a valid encoding (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_scalar(std::string_view s, std::size_t pos, char32_t& scalar) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    scalar = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  scalar = cp;
  return len;
}

// Characters that a reader would not see as themselves: controls, format characters,
// surrogates, private use, unassigned code points, and separators other than the plain space.
bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

// Characters that only extend the one before them (combining marks and the like): shown alone
// between quotes they would merge with the escape or quote before them.
bool is_grapheme_extend(char32_t c) {
  if (c < 0x300) return false;
  // Skin-tone modifiers extend a grapheme cluster but are visible symbols of their own.
  if (c >= 0x1F3FB && c <= 0x1F3FF) return false;
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

void append_unicode_escape(std::string& out, char32_t c) {
  out += "\\u{";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHexLower[c & 0xF];
    c >>= 4;
  } while (c != 0);
  while (n > 0) out += digits[--n];
  out += '}';
}

bool needs_escape(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return c == U'\\' || c == U'"';
  switch (c) {
    case U'\\':
    case U'"':
    case U'\t':
    case U'\r':
    case U'\n':
    case U'\0':
      return true;
    default:
      return !is_printable(c) || is_grapheme_extend(c);
  }
}

// Appends the escape of a scalar for which `needs_escape` holds.
void append_scalar_escape(std::string& out, char32_t c) {
  const char* escape = nullptr;
  switch (c) {
    case U'\\':
      escape = "\\\\";
      break;
    case U'"':
      escape = "\\\"";
      break;
    case U'\t':
      escape = "\\t";
      break;
    case U'\r':
      escape = "\\r";
      break;
    case U'\n':
      escape = "\\n";
      break;
    case U'\0':
      escape = "\\0";
      break;
    default:
      break;
  }
  if (escape != nullptr) {
    out += escape;
  } else {
    append_unicode_escape(out, c);
  }
}

}  // namespace

void append_debug_escaped(std::string& out, std::string_view bytes) {
  std::size_t pos = 0;
  std::size_t plain_from = 0;  // start of the run of bytes copied unchanged
  const auto flush = [&](std::size_t until) { out.append(bytes.substr(plain_from, until - plain_from)); };
  while (pos < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (b0 >= 0x20 && b0 < 0x7F && b0 != '\\' && b0 != '"') {
      ++pos;  // printable ASCII: the common case, kept in the run
      continue;
    }
    char32_t c = 0;
    const std::size_t len = decode_scalar(bytes, pos, c);
    if (len == 0) {
      flush(pos);
      const auto b = static_cast<unsigned char>(bytes[pos]);
      out += "\\x";
      out += kHexUpper[b >> 4];
      out += kHexUpper[b & 0xF];
      ++pos;
      plain_from = pos;
      continue;
    }
    // Only the escaped scalars interrupt the run; plain ones are copied in one piece later.
    if (needs_escape(c)) {
      flush(pos);
      append_scalar_escape(out, c);
      plain_from = pos + len;
    }
    pos += len;
  }
  flush(pos);
}

void append_debug_escaped(std::string& out, std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      append_unicode_escape(out, c);  // a lone surrogate is not a character
      continue;
    }
    if (needs_escape(c)) {
      append_scalar_escape(out, c);
    } else {
      text::append_utf8(out, c);
    }
  }
}

void debug_text(std::string& out, std::string_view text) {
  out += '"';
  append_debug_escaped(out, text);
  out += '"';
}

void debug_text(std::string& out, const std::string& text) { debug_text(out, std::string_view(text)); }

void debug_text(std::string& out, const char* text) { debug_text(out, std::string_view(text)); }

void debug_text(std::string& out, std::u16string_view text) {
  out += '"';
  append_debug_escaped(out, text);
  out += '"';
}

void debug_text(std::string& out, const std::filesystem::path& path) {
  debug_text(out, std::string_view(path.native()));
}

void debug_text(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_debug_integer(std::string& out, std::intmax_t value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_debug_unsigned(std::string& out, std::uintmax_t value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

namespace {

// Shortest digits that read back as the same value: plain decimals with at least one fractional
// digit ("1.0", "0.25") for moderate magnitudes, and exponent form ("1e16", "1.5e-7") outside
// them; "NaN", "inf" and "-inf" for the special values.
template <class F>
void append_float(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  const F magnitude = std::fabs(value);
  if (magnitude == 0 || (magnitude >= F(1e-4) && magnitude < F(1e16))) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
    out += digits;
    if (digits.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = digits.find('e');
  out += digits.substr(0, e + 1);
  std::string_view exponent = digits.substr(e + 1);
  if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
  if (!exponent.empty() && exponent.front() == '-') {
    out += '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
}

template <class J>
void append_json_value(std::string& out, const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "Null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "Bool(true)" : "Bool(false)";
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += "Number(";
      append_debug_unsigned(out, value.template get<std::uint64_t>());
      out += ')';
      return;
    case nlohmann::json::value_t::number_integer:
      out += "Number(";
      append_debug_integer(out, value.template get<std::int64_t>());
      out += ')';
      return;
    case nlohmann::json::value_t::number_float:
      out += "Number(";
      out += json::format_double(value.template get<double>());
      out += ')';
      return;
    case nlohmann::json::value_t::string:
      out += "String(";
      debug_text(out, value.template get_ref<const std::string&>());
      out += ')';
      return;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary: {
      out += "Array ";
      DebugList list(out);
      if (value.is_array()) {
        for (const auto& item : value) list.entry(item);
      }
      list.finish();
      return;
    }
    case nlohmann::json::value_t::object: {
      out += "Object ";
      DebugMap map(out);
      for (auto it = value.cbegin(); it != value.cend(); ++it) map.entry(it.key(), it.value());
      map.finish();
      return;
    }
  }
}

}  // namespace

void append_debug_json(std::string& out, const nlohmann::json& value) { append_json_value(out, value); }

void append_debug_json(std::string& out, const nlohmann::ordered_json& value) { append_json_value(out, value); }

void debug_text(std::string& out, double value) { append_float(out, value); }

void debug_text(std::string& out, float value) { append_float(out, value); }

}  // namespace tavik::protocol
