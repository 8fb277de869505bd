/*
 * Turns UTF-8 bytes into scalars and back, and finds the byte offsets where a string may be cut.
 * Everything rests on decode_at, which gives even malformed bytes a length of at least one, so the
 * loops that advance by it make progress. Validation, repair, counting and the boundary tests take
 * their steps from that length, which keeps their offsets in agreement. The cuts build on the
 * boundary search and return views into the caller's bytes. No state is kept between calls.
 */
#include "platform/text/text.hpp"

#include <cstdint>
#include <cstring>

namespace tavik::text {

namespace {

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Eight bytes at `p` are all ASCII.
inline bool ascii8(const char* p) {
  std::uint64_t v;
  // Copying into an integer avoids an unaligned read through a cast pointer. The mask then tests
  // the top bit of all eight bytes at once, whatever the byte order.
  std::memcpy(&v, p, sizeof v);
  return (v & 0x8080808080808080ULL) == 0;
}

}  // namespace

// ---- Decoding ----------------------------------------------------------------------------------

DecodedScalar decode_at(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t avail = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};

  // The lead byte fixes the length and the range the second byte must fall in; later bytes are
  // plain continuation bytes. Anything that breaks the pattern ends the maximal subpart there.
  std::size_t need;
  // Only the second byte's range ever narrows. After E0 it starts at A0, because E0 80..9F would
  // be an overlong form of a value below U+0800; after F0 it starts at 90 for the same reason
  // below U+10000.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, the overlong leads C0 and C1, and F5..FF cannot begin a sequence,
    // so each is an invalid subpart of one byte.
    return {kReplacementChar, 1, false};
  }
  std::size_t i = 1;
  for (; i < need; ++i) {
    // The string ends inside the sequence: E2 82 at the end gives one U+FFFD of length 2.
    if (i >= avail) return {kReplacementChar, i, false};
    const unsigned char b = p[i];
    // The offending byte is left out of the length, so the caller decodes it next as a possible
    // start of its own.
    if (i == 1 ? (b < lo || b > hi) : !is_continuation(b)) return {kReplacementChar, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
  return {cp, need, true};
}

void append_utf8(std::string& out, char32_t c) {
  // Replacing before the length is chosen means the branches below can only write valid UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
    // continuation byte.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// ---- Validity and lossy decoding ---------------------------------------------------------------

std::size_t valid_prefix_length(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // The bound check keeps the eight-byte read inside the string. A block with any non-ASCII byte
    // falls through to single steps, and the block test is tried again at the next position.
    if (i + 8 <= n && ascii8(s.data() + i)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedScalar d = decode_at(s, i);
    if (!d.valid) return i;
    i += d.length;
  }
  return n;
}

bool is_valid_utf8(std::string_view s) { return valid_prefix_length(s) == s.size(); }

void append_valid_utf8(std::string& out, std::string_view s) {
  while (!s.empty()) {
    // Each round copies the valid run, then writes one U+FFFD for the bad subpart after it. `s`
    // must not view `out`'s own buffer, since appending may reallocate it.
    const std::size_t good = valid_prefix_length(s);
    out.append(s.data(), good);
    if (good == s.size()) return;
    const DecodedScalar d = decode_at(s, good);
    out.append("\xEF\xBF\xBD");
    s.remove_prefix(good + d.length);
  }
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  // Only a starting size: one invalid byte grows to the three bytes of U+FFFD, so the result can
  // be longer than `s`.
  out.reserve(s.size());
  append_valid_utf8(out, s);
  return out;
}

// ---- Boundaries and cuts -----------------------------------------------------------------------

// Boundaries follow the lossy split: a continuation byte is a boundary when it does not belong
// to the subpart begun by an earlier lead byte (a stray continuation is a subpart of its own).
bool is_char_boundary(std::string_view s, std::size_t index) {
  if (index == s.size()) return true;
  if (index > s.size()) return false;
  if (!is_continuation(static_cast<unsigned char>(s[index]))) return true;
  // Find the lead byte at most three bytes back and see whether its subpart covers `index`.
  const std::size_t lowest = index >= 3 ? index - 3 : 0;
  // The nearest byte that is not a continuation decides. In E2 82 AC, index 2 reaches the lead at
  // 0, whose length 3 runs past it, so it is no boundary. In 41 80, index 1 is one, since the 41
  // covers only itself.
  for (std::size_t j = index; j-- > lowest;) {
    if (!is_continuation(static_cast<unsigned char>(s[j]))) {
      const DecodedScalar d = decode_at(s, j);
      return j + d.length <= index;
    }
  }
  // A sequence has at most four bytes, so with no lead in reach this continuation byte is a stray
  // one.
  return true;
}

std::size_t floor_char_boundary(std::string_view s, std::size_t index) {
  if (index >= s.size()) return s.size();
  while (index > 0 && !is_char_boundary(s, index)) --index;
  return index;
}

std::size_t ceil_char_boundary(std::string_view s, std::size_t index) {
  if (index >= s.size()) return s.size();
  while (!is_char_boundary(s, index)) ++index;
  return index;
}

std::size_t prev_char_boundary(std::string_view s, std::size_t index) {
  index = floor_char_boundary(s, index);
  // An index inside a scalar was first moved to that scalar's start, so the result is the start of
  // the scalar before it.
  return index == 0 ? 0 : floor_char_boundary(s, index - 1);
}

std::size_t next_char_boundary(std::string_view s, std::size_t index) {
  index = floor_char_boundary(s, index);
  return index >= s.size() ? s.size() : index + decode_at(s, index).length;
}

std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  return s.substr(0, floor_char_boundary(s, max_bytes));
}

std::string_view truncate_bytes_front(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // The early return above keeps the subtraction from wrapping. Moving forward can drop more than
  // asked: for 61 E2 82 AC and two bytes the result is empty.
  return s.substr(ceil_char_boundary(s, s.size() - max_bytes));
}

std::size_t scalar_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_at(s, i).length;
  }
  return count;
}

std::size_t scalar_offset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < s.size(); --n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_at(s, i).length;
  }
  return i;
}

std::string_view take_scalars(std::string_view s, std::size_t n) { return s.substr(0, scalar_offset(s, n)); }

}  // namespace tavik::text
