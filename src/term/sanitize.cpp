#include "term/sanitize.hpp"

#include <cstdint>

#include "platform/text/text.hpp"

namespace tavik::term {
namespace {

bool is_c1(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// What a byte or code point starts, when it introduces a sequence.
enum class Intro { None, Csi, String, Esc };

}  // namespace

bool is_clean(std::string_view s, SanitizeMode mode) {
  const bool layout = mode == SanitizeMode::Layout;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        if (!(layout && (b == '\t' || b == '\n'))) return false;
      }
      ++i;
      continue;
    }
    text::DecodedScalar d = text::decode_at(s, i);
    if (!d.valid || is_c1(d.scalar)) return false;
    i += d.length;
  }
  return true;
}

void sanitize_into(std::string_view s, SanitizeMode mode, std::string& out) {
  const bool layout = mode == SanitizeMode::Layout;
  const std::size_t n = s.size();
  std::size_t i = 0;

  // Skips a control string body starting at `i`; stops after ST (ESC \ or U+009C), BEL, CAN or
  // SUB, or at the end of the text.
  auto skip_string = [&]() {
    while (i < n) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == 0x07 || b == 0x18 || b == 0x1A) {
        ++i;
        return;
      }
      if (b == 0x1B) {
        // ESC \ ends the string; ESC followed by anything else ends it too and starts anew
        // (terminals abort the string there), so leave that ESC for the main loop.
        if (i + 1 < n && s[i + 1] == '\\') {
          i += 2;
          return;
        }
        if (i + 1 < n) return;
        ++i;
        return;
      }
      if (b >= 0x80) {
        text::DecodedScalar d = text::decode_at(s, i);
        if ((d.valid && d.scalar == 0x9C) || (!d.valid && b == 0x9C)) {
          i += d.valid ? d.length : 1;
          return;
        }
        i += d.valid ? d.length : 1;
        continue;
      }
      ++i;
    }
  };
  // Skips a control sequence's parameters and intermediates and its final byte. A byte that
  // cannot be part of it ends it without being consumed.
  auto skip_csi = [&]() {
    while (i < n) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b >= 0x20 && b <= 0x3F) {
        ++i;
        continue;
      }
      if (b >= 0x40 && b <= 0x7E) {
        ++i;
        return;
      }
      return;
    }
  };
  auto intro_of_c1 = [](char32_t c) {
    switch (c) {
      case 0x9B:
        return Intro::Csi;
      case 0x90:
      case 0x98:
      case 0x9D:
      case 0x9E:
      case 0x9F:
        return Intro::String;
      default:
        return Intro::None;
    }
  };

  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      // Copy the longest run of printable ASCII at once.
      std::size_t j = i + 1;
      while (j < n) {
        unsigned char c = static_cast<unsigned char>(s[j]);
        if (c < 0x20 || c >= 0x7F) break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (b == 0x1B) {
      ++i;
      if (i >= n) break;
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '[') {
        ++i;
        skip_csi();
        continue;
      }
      if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        ++i;
        skip_string();
        continue;
      }
      if (c >= 0x20 && c <= 0x2F) {
        // ESC, intermediates, one final byte (charset designations and the like).
        while (i < n && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x2F) ++i;
        if (i < n && static_cast<unsigned char>(s[i]) >= 0x30 && static_cast<unsigned char>(s[i]) <= 0x7E) ++i;
        continue;
      }
      if (c >= 0x30 && c <= 0x7E) {
        ++i;
        continue;
      }          // two-byte sequences: ESC 7, ESC c, ...
      continue;  // a lone ESC before something else: drop the ESC only
    }
    if (b < 0x80) {
      if (layout && b == '\t') {
        out.push_back('\t');
        ++i;
        continue;
      }
      if (layout && b == '\n') {
        out.push_back('\n');
        ++i;
        continue;
      }
      if (layout && b == '\r' && i + 1 < n && s[i + 1] == '\n') {
        out.push_back('\n');
        i += 2;
        continue;
      }
      ++i;  // other C0 controls and DEL
      continue;
    }
    text::DecodedScalar d = text::decode_at(s, i);
    if (!d.valid) {
      // A raw C1 byte that some terminals still honour as an introducer.
      Intro in = d.length == 1 ? intro_of_c1(b) : Intro::None;
      i += d.length;
      if (in == Intro::Csi)
        skip_csi();
      else if (in == Intro::String)
        skip_string();
      else if (!(b >= 0x80 && b <= 0x9F && d.length == 1))
        text::append_utf8(out, text::kReplacementChar);
      continue;
    }
    if (is_c1(d.scalar)) {
      Intro in = intro_of_c1(d.scalar);
      i += d.length;
      if (in == Intro::Csi)
        skip_csi();
      else if (in == Intro::String)
        skip_string();
      continue;
    }
    out.append(s.data() + i, d.length);
    i += d.length;
  }
}

std::string sanitize(std::string_view s, SanitizeMode mode) {
  std::string out;
  out.reserve(s.size());
  sanitize_into(s, mode, out);
  return out;
}

std::string_view sanitized_view(std::string_view s, SanitizeMode mode, std::string& storage) {
  if (is_clean(s, mode)) return s;
  storage.clear();
  sanitize_into(s, mode, storage);
  return storage;
}

}  // namespace tavik::term
