#pragma once
// The byte scans of the JSON parser's string literals, kept together because each is tuned for
// the parser's hottest loop: where a literal stops, which escapes a block of bytes holds, and
// whether a stretch is UTF-8. Inline so that the parser's loop keeps them in its own code.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json/escaped_bytes.hpp"
#include "platform/text/text.hpp"

namespace tavik::json::detail {

inline bool valid_utf8(const char* p, const char* end);
inline bool is_one_letter_escape(char c);

// The first byte in [p, end) that ends or breaks a string literal (a quotation mark, a reverse
// solidus or a control character), or `end`; sets `wide` when a byte of 0x80 or above lies
// before it. Sixteen bytes are tested a step, then eight, then one: no load reaches past `end`.
inline const char* find_string_stop(const char* p, const char* end, bool& wide) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i solidus = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, solidus)), control);
    const auto stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stop == 0) {
      wide |= high != 0;
      p += 16;
      continue;
    }
    wide |= (high & ((stop & -stop) - 1)) != 0;  // only the bytes before the stop
    return p + std::countr_zero(stop);
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    // Exact up to the first stop: a borrow only marks bytes above a byte that is one.
    const std::uint64_t q = v ^ (kOnes * '"');
    const std::uint64_t b = v ^ (kOnes * '\\');
    const std::uint64_t stops = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((v - kOnes * 0x20) & ~v);
    const std::uint64_t stop = stops & kHigh;
    if (stop == 0) {
      wide |= (v & kHigh) != 0;
      p += 8;
      continue;
    }
    wide |= (v & kHigh & ((stop & -stop) - 1)) != 0;
    return p + std::countr_zero(stop) / 8;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    wide |= c >= 0x80;
  }
  return p;
}

#if defined(__SSE2__)
// From `p`, a reverse solidus that no other escapes, the first place the step-by-step walk must
// look at: the closing mark, a control character, or the reverse solidus of an escape other
// than a one-letter one (\u with its digits, or a fault). Sixty-four bytes are taken at a
// time, their escaped bytes worked out at once rather than a step for each escape (stored text
// escapes every quotation mark and line feed it holds, so long strings hold many). Where fewer
// than sixty-four bytes are left it stops too, never at an escaped byte: at the reverse solidus
// before it. Clears `sound` when the bytes it passes are not UTF-8.
inline const char* skip_plain_escapes(const char* const start, const char* const end, bool& sound) {
  const char* p = start;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i solidus = _mm_set1_epi8('\\');
  const __m128i letter_n = _mm_set1_epi8('n');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const auto bits = [](__m128i matches) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(matches)));
  };
  std::uint64_t carry = 0;  // 1: the first of the next 64 bytes is escaped by the last of these
  std::uint64_t owed = 0;   // continuation bytes the next 64 must start with
  bool doubt = false;       // a byte outside ASCII the blocks could not vouch for
  const auto done = [&](const char* stop) {
    if (doubt && sound) sound = valid_utf8(start, stop);
    return stop;
  };
  while (end - p >= 64) {
    std::uint64_t quotes = 0;
    std::uint64_t solidi = 0;
    std::uint64_t common = 0;  // the letter of the commonest escape, or a mark that escapes itself
    std::uint64_t stops = 0;   // control characters
    std::uint64_t high = 0;
    std::uint64_t follow = 0;  // continuation bytes
    std::uint64_t lead2 = 0;   // C2-DF
    std::uint64_t lead3 = 0;   // E1-EC, EE, EF
    std::uint64_t lead4 = 0;   // F1-F3
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const int at = 16 * k;
      quotes |= bits(_mm_cmpeq_epi8(v, quote)) << at;
      solidi |= bits(_mm_cmpeq_epi8(v, solidus)) << at;
      common |= bits(_mm_cmpeq_epi8(v, letter_n)) << at;
      stops |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v)) << at;
      const std::uint64_t h = bits(v);
      high |= h << at;
      if (h != 0 && !doubt) {
        // As signed bytes: continuations are -128..-65, leads of two bytes -62..-33, of three
        // -32..-17, of four -16..-12. E0, ED, F0 and F4 limit the byte after them, which only
        // the full check knows.
        const auto in = [&](int above, int below) {
          return bits(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(above))),
                                    _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(below)))));
        };
        const auto is = [&](int byte) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte))); };
        const std::uint64_t limited =
            bits(_mm_or_si128(_mm_or_si128(is(0xE0), is(0xED)), _mm_or_si128(is(0xF0), is(0xF4))));
        doubt = limited != 0;
        follow |= bits(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))) << at;
        lead2 |= in(-63, -32) << at;
        lead3 |= in(-33, -16) << at;
        lead4 |= in(-17, -11) << at;
      }
    }
    if ((high | owed) != 0 && !doubt) {
      // Each lead is followed by exactly its continuations, and nothing else is above ASCII.
      const unsigned __int128 wanted = (static_cast<unsigned __int128>(lead2 | lead3 | lead4) << 1) |
                                       (static_cast<unsigned __int128>(lead3 | lead4) << 2) |
                                       (static_cast<unsigned __int128>(lead4) << 3) | owed;
      doubt = static_cast<std::uint64_t>(wanted) != follow || (high & ~follow) != (lead2 | lead3 | lead4);
      owed = static_cast<std::uint64_t>(wanted >> 64);
    }
    const std::uint64_t escaped = escaped_by(solidi, carry);
    stops |= quotes & ~escaped;
    // The rare escaped bytes are looked up one by one.
    for (std::uint64_t rare = escaped & ~(quotes | solidi | common) & ~stops; rare != 0; rare &= rare - 1) {
      const int at = std::countr_zero(rare);
      if (!is_one_letter_escape(p[at])) {
        stops |= std::uint64_t{1} << at;
        break;
      }
    }
    if (stops != 0) {
      // The stop is ASCII (or a bad escape), so no sequence runs past it: one that seemed to
      // was cut, and the blocks already doubt it.
      const int at = std::countr_zero(stops);
      return done(p + at - ((escaped >> at) & 1));
    }
    p += 64;
  }
  // Left at the start of a sequence rather than inside one, so that each side is checked whole.
  const char* stop = p - carry;
  const auto continues = [&] { return stop < end && (static_cast<unsigned char>(*stop) & 0xC0) == 0x80; };
  for (int k = 0; k < 3 && stop > start && continues(); ++k) --stop;
  doubt = doubt || owed != 0;
  return done(stop);
}

inline bool is_one_letter_escape(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    default:
      return false;
  }
}

#else
inline const char* skip_plain_escapes(const char* p, const char*, bool&) { return p; }
#endif

// Whether [p, end) is UTF-8. ASCII is passed sixteen or eight bytes at a time, the common two-
// and three-byte sequences without a call; anything else goes to decode_at, which knows every
// rule (overlong forms, surrogates, the end of the range).
inline bool valid_utf8(const char* p, const char* end) {
  const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (p < end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
      const auto high =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
      if (high == 0) {
        p += 16;
        continue;
      }
      p += std::countr_zero(high);
    }
#endif
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      ++p;
      continue;
    }
    const std::ptrdiff_t left = end - p;
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && continuation(p[1])) {
      p += 2;
      continue;
    }
    if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && left >= 3 && continuation(p[1]) &&
        continuation(p[2])) {
      p += 3;
      continue;
    }
    const text::DecodedScalar d = text::decode_at(std::string_view(p, static_cast<std::size_t>(left)), 0);
    if (!d.valid) return false;
    p += d.length;
  }
  return true;
}

}  // namespace tavik::json::detail
