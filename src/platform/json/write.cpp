/*
 * Turns JSON values into text, on one line or indented by two spaces a level. The dump functions
 * differ in the value type they take and the indent they pass: all run through the write template,
 * which walks the value depth first and appends to one output string handed down by reference.
 * Strings and object keys go through quote_to, floating-point numbers through format_double.
 * Content JSON has no form for is replaced: non-finite numbers, binary and discarded values become
 * null, and bytes that are not UTF-8 become U+FFFD.
 */
#include "platform/json/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/text/text.hpp"

namespace tavik::json {

// Takes digits and exponent from to_chars, which without a precision gives the shortest form that
// reads back as the same double, then places the decimal point itself. Plain notation serves zero
// and magnitudes from 1e-5 to below 1e16; the rest get an exponent.
std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  // The sign goes out first so that only digits are collected below; negative zero keeps it and
  // gives -0.0.
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // sci is d[.ddd]e±XX: collect the digits and the decimal exponent of the first one.
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;   // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;  // |value| = digits * 10^k
  // 1500 arrives as 1.5e+03: digits 15, kk 4, k 2, so two zeros follow and the result is 1500.0.
  // The added fraction keeps a whole number recognisable as floating point.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // 12.5 has digits 125 and kk 2, so the point goes after the second digit.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00015 has digits 15 and kk -3, so three zeros stand between the point and the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1e16 has kk 17 and stays 1e16; 1.5e-7 has kk -6 and stays 1.5e-7.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

// What each byte below 0x80 takes quoted beyond itself: 0 as it is, 1 for a two-character escape,
// 5 for \u00XX.
constexpr auto kEscapeExtra = [] {
  std::array<unsigned char, 128> extra{};
  for (int c = 0; c < 0x20; ++c) extra[c] = 5;
  // Must follow the loop above: five of these are control characters and would otherwise stay at
  // 5.
  for (char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[static_cast<unsigned char>(c)] = 1;
  return extra;
}();

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD, for each byte sequence that is no scalar

}  // namespace

// The length of the quoted text is taken first and its room made once: a long text with many
// escapes (thousands of short prompts joined by line breaks) otherwise grew the output, and copied
// a short run into it, at every escape.
void quote_to(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t n = s.size();
  // Two marks plus the text unchanged; the loop adds the rest. The letter a, a quotation mark and
  // a line feed need 3 + 2 + 1 + 1 = 7 bytes.
  std::size_t size = n + 2;
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      size += kEscapeExtra[c];
      ++i;
      continue;
    }
    const text::DecodedScalar d = text::decode_at(s, i);
    if (!d.valid) size = size - d.length + (sizeof kReplacement - 1);
    i += d.length;
  }
  const std::size_t first = out.size();
  // The second pass writes through a plain pointer, so it must produce exactly the size counted: a
  // changed escape needs both its table entry and its case below. The text must not be a view into
  // out, since resize may move the buffer.
  out.resize(first + size);
  char* at = out.data() + first;
  *at++ = '"';
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const text::DecodedScalar d = text::decode_at(s, i);
      if (d.valid) {
        std::memcpy(at, s.data() + i, d.length);
        at += d.length;
      } else {
        std::memcpy(at, kReplacement, sizeof kReplacement - 1);
        at += sizeof kReplacement - 1;
      }
      i += d.length;
      continue;
    }
    ++i;
    if (kEscapeExtra[c] == 0) {
      *at++ = static_cast<char>(c);
      continue;
    }
    *at++ = '\\';
    switch (c) {
      case '"':
        *at++ = '"';
        break;
      case '\\':
        *at++ = '\\';
        break;
      case '\b':
        *at++ = 'b';
        break;
      case '\f':
        *at++ = 'f';
        break;
      case '\n':
        *at++ = 'n';
        break;
      case '\r':
        *at++ = 'r';
        break;
      case '\t':
        *at++ = 't';
        break;
      default:
        *at++ = 'u';
        *at++ = '0';
        *at++ = '0';
        *at++ = kHex[c >> 4];
        *at++ = kHex[c & 0xF];
    }
  }
  *at++ = '"';
}

std::string quote(std::string_view text) {
  std::string out;
  quote_to(out, text);
  return out;
}

namespace {

// A negative indent means compact output. Otherwise items start indent * (level + 1) spaces in and
// the closing bracket indent * level, so the brackets line up with their parent's items. Each
// nested value is one more call, so stack use grows with depth.
template <class J>
void write(std::string& out, const J& v, int indent, int level) {
  switch (v.type()) {
    case nlohmann::detail::value_t::null:
    case nlohmann::detail::value_t::discarded:
      out.append("null");
      return;
    case nlohmann::detail::value_t::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      return;
    case nlohmann::detail::value_t::number_integer: {
      // A 64-bit integer takes at most 20 characters, sign included. to_chars writes no
      // terminator, so r.ptr marks the end.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case nlohmann::detail::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case nlohmann::detail::value_t::number_float:
      out.append(format_double(v.template get<double>()));
      return;
    case nlohmann::detail::value_t::string:
      quote_to(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::detail::value_t::binary:
      out.append("null");
      return;
    case nlohmann::detail::value_t::array: {
      // Answered early so that indented output gives [] rather than brackets on two lines.
      if (v.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) {
          out.push_back('\n');
          out.append(static_cast<std::size_t>(indent * (level + 1)), ' ');
        }
        write(out, item, indent, level + 1);
      }
      if (indent >= 0) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent * level), ' ');
      }
      out.push_back(']');
      return;
    }
    case nlohmann::detail::value_t::object: {
      if (v.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) {
          out.push_back('\n');
          out.append(static_cast<std::size_t>(indent * (level + 1)), ' ');
        }
        quote_to(out, it.key());
        out.append(indent >= 0 ? ": " : ":");
        write(out, it.value(), indent, level + 1);
      }
      if (indent >= 0) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent * level), ' ');
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// Appends after whatever out already holds; the indent of -1 selects compact output.
void dump_to(std::string& out, const Value& value) { write(out, value, -1, 0); }
void dump_to(std::string& out, const OrderedValue& value) { write(out, value, -1, 0); }

std::string dump(const Value& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}
std::string dump(const OrderedValue& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}
std::string dump_pretty(const Value& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}
std::string dump_pretty(const OrderedValue& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

}  // namespace tavik::json
