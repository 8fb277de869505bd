/*
 * Decodes, repairs, cuts, escapes, splits, trims and measures UTF-8 text that may hold malformed
 * bytes. The walks rest on decode_at, whose reported length is at least one byte, so they advance
 * even over malformed input. A malformed run is a unit of its own, and repairs, counts and cuts
 * agree on where it ends. Functions that return views point into the caller's text, which must
 * outlive them. Column widths are worked out per grapheme cluster, and iteration, totals and
 * truncation share one measuring helper.
 */
#include "platform/text/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

namespace tavik::text {

namespace {

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Eight bytes at `p` are all ASCII.
inline bool ascii8(const char* p) {
  std::uint64_t v;
  // Copying allows any alignment, but the caller must make sure that eight bytes exist. Only the
  // top bit of each byte is tested, so byte order does not matter.
  std::memcpy(&v, p, sizeof v);
  return (v & 0x8080808080808080ULL) == 0;
}

}  // namespace

// ---- Decoding ----------------------------------------------------------------------------------

DecodedScalar decode_at(std::string_view s, std::size_t pos) {
  // `pos` must be less than s.size(): the lead byte is read without a check.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t avail = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};

  // The lead byte fixes the length and the range the second byte must fall in; later bytes are
  // plain continuation bytes. Anything that breaks the pattern ends the maximal subpart there.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    // A smaller second byte after E0 would spell a value below U+0800, which has a shorter form.
    // The raised minimum after F0 does the same for values below U+10000.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5 upwards
    // are each consumed alone.
    return {kReplacementChar, 1, false};
  }
  std::size_t i = 1;
  for (; i < need; ++i) {
    // The text ends inside a sequence, so the bytes present form one malformed unit.
    if (i >= avail) return {kReplacementChar, i, false};
    const unsigned char b = p[i];
    // The offending byte is not consumed and gets decoded afresh on the next call: E2 82 41 gives
    // a malformed unit of two bytes, then "A".
    if (i == 1 ? (b < lo || b > hi) : !is_continuation(b)) return {kReplacementChar, i, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past the last code point have no UTF-8 form; replacing them keeps the
  // appended bytes well formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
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
    // The length test must come first, because ascii8 reads eight bytes. The last few bytes and
    // mixed blocks take the slower steps below.
    if (i + 8 <= n && ascii8(s.data() + i)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedScalar d = decode_at(s, i);
    // This is the start of the malformed unit, not its end; append_valid_utf8 decodes there again
    // to learn how much to skip.
    if (!d.valid) return i;
    i += d.length;
  }
  return n;
}

bool is_valid_utf8(std::string_view s) { return valid_prefix_length(s) == s.size(); }

void append_valid_utf8(std::string& out, std::string_view s) {
  // Each round copies a valid run and then writes one replacement character for a whole malformed
  // unit, so a cut-off E2 82 at the end becomes one, not two.
  while (!s.empty()) {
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
  // A malformed unit stops before any byte that is not a continuation, so such a byte starts
  // something new.
  if (!is_continuation(static_cast<unsigned char>(s[index]))) return true;
  // Find the lead byte at most three bytes back and see whether its subpart covers `index`.
  const std::size_t lowest = index >= 3 ? index - 3 : 0;
  // A sequence has at most four bytes, so a lead byte further back cannot reach `index`. In E2 82
  // AC, index 2 finds the lead at 0 with length 3 and is no boundary; in 41 80, index 1 finds a
  // one-byte unit and is one.
  for (std::size_t j = index; j-- > lowest;) {
    if (!is_continuation(static_cast<unsigned char>(s[j]))) {
      const DecodedScalar d = decode_at(s, j);
      return j + d.length <= index;
    }
  }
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
  // An index inside a scalar is first moved to that scalar's start, so the result is the scalar
  // before it. In "a" followed by E2 82 AC, index 3 moves to 1 and the answer is 0.
  index = floor_char_boundary(s, index);
  return index == 0 ? 0 : floor_char_boundary(s, index - 1);
}

std::size_t next_char_boundary(std::string_view s, std::size_t index) {
  // From inside a scalar this yields that scalar's end, because the step is taken from its start.
  index = floor_char_boundary(s, index);
  return index >= s.size() ? s.size() : index + decode_at(s, index).length;
}

std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Rounding down keeps the result within the limit; it may be a few bytes shorter.
  return s.substr(0, floor_char_boundary(s, max_bytes));
}

std::string_view truncate_bytes_front(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Here the cut rounds up, since the tail is kept. With "ab" and E2 82 AC and a limit of 2, the
  // cut at 3 moves to 5 and the result is empty.
  return s.substr(ceil_char_boundary(s, s.size() - max_bytes));
}

std::size_t scalar_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    // A malformed unit counts as one, which matches the number of scalars after repair by
    // to_valid_utf8.
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_at(s, i).length;
  }
  return count;
}

std::size_t scalar_offset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // When `n` exceeds the number of scalars, the walk stops at the end and returns s.size().
  for (; n > 0 && i < s.size(); --n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_at(s, i).length;
  }
  return i;
}

std::string_view take_scalars(std::string_view s, std::size_t n) { return s.substr(0, scalar_offset(s, n)); }

// ---- Debug form ------------------------------------------------------------------------------

namespace {

// Tells whether a scalar may stand as itself between the quotes. Extending marks such as U+0301
// may not, since they would visibly join the character before them.
bool prints_in_debug_form(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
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

// ---- Lines -----------------------------------------------------------------------------------

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    // Only a line ended by a newline loses its carriage return, and a final newline adds no empty
    // line: "a\r\nb\r" gives "a" and "b\r", while "a\n" gives just "a".
    if (nl == std::string_view::npos) {
      lines.push_back(s);
      break;
    }
    std::string_view line = s.substr(0, nl);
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
      // The range stops before U+200B, so the zero-width space does not separate words.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  // Start of the word being read, or npos while between words. Runs of white space therefore
  // produce no empty entries.
  std::size_t word = std::string_view::npos;
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedScalar d = decode_at(s, i);
    // Malformed bytes count as part of a word.
    const bool space = d.valid && is_white_space(d.scalar);
    if (space && word != std::string_view::npos) {
      out.push_back(s.substr(word, i - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = i;
    }
    i += d.length;
  }
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  for (std::string_view word : split_white_space(s)) {
    // Words are never empty, so an empty `out` means that this is the first one and needs no
    // space.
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
    // Steps back one whole unit so that it can be decoded forwards; a malformed unit stops the
    // trimming just as a visible character does.
    const std::size_t start = prev_char_boundary(s, end);
    const DecodedScalar d = decode_at(s, start);
    if (!d.valid || !is_white_space(d.scalar)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Empty text counts as blank too.
bool is_blank(std::string_view s) { return trim_start(s).empty(); }

namespace {
// Bytes of multi-byte characters fall outside A to Z and pass unchanged, so working byte by byte
// cannot damage UTF-8. Letters beyond ASCII stay distinct by case in ascii_iequals.
char ascii_lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_byte(a[i]) != ascii_lower_byte(b[i])) return false;
  }
  return true;
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_byte(c);
  return out;
}

// ---- Display width -----------------------------------------------------------------------------

int scalar_width(char32_t c) {
  // Control characters take no columns, tab and newline included.
  if (c < 0x7F) return c >= 0x20 ? 1 : 0;
  if (c < 0xA0) return 0;  // DEL and the C1 controls
  if (c > 0x10FFFF) return 1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
}

namespace {

// Measures one grapheme while it is being walked.
struct WidthAccumulator {
  // A cluster is as wide as its widest scalar, not the sum, so a letter with combining marks stays
  // one column.
  std::size_t widest = 0;
  bool first = true;
  bool pictographic_base = false;
  bool emoji_presentation = false;
  int regional_indicators = 0;

  void add(char32_t c) {
    const int w = scalar_width(c);
    if (static_cast<std::size_t>(w) > widest) widest = static_cast<std::size_t>(w);
    if (first) {
      first = false;
      // Only the first scalar can make the cluster pictographic; the bounds keep the property
      // lookup to real code points beyond ASCII.
      if (c >= 0x80 && c <= 0x10FFFF) {
        const auto bound = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass;
        pictographic_base = bound == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
      }
    }
    if (c == 0xFE0F) emoji_presentation = true;
    if (c >= 0x1F1E6 && c <= 0x1F1FF) ++regional_indicators;
  }

  std::size_t width() const {
    // The emoji selector U+FE0F widens a narrow pictograph: U+2764 alone takes one column, with
    // the selector two. A pair of regional indicators forms a flag and also takes at least two.
    if ((pictographic_base && emoji_presentation) || regional_indicators == 2) return std::max<std::size_t>(widest, 2);
    return widest;
  }
};

// Length and width of the grapheme at `offset` (< s.size()).
std::size_t measure_grapheme(std::string_view s, std::size_t offset, std::size_t* width_out) {
  const auto b0 = static_cast<unsigned char>(s[offset]);
  // ASCII followed by ASCII (or the end) is a cluster of its own, except CR LF.
  if (b0 < 0x80) {
    const bool at_end = offset + 1 == s.size();
    const auto b1 = at_end ? 0 : static_cast<unsigned char>(s[offset + 1]);
    // One byte of lookahead is enough, because a following byte of 0x80 or more may begin a
    // combining mark. CR LF goes the long way to come out as one cluster.
    if (at_end || (b1 < 0x80 && !(b0 == '\r' && b1 == '\n'))) {
      *width_out = (b0 >= 0x20 && b0 < 0x7F) ? 1 : 0;
      return 1;
    }
  }
  WidthAccumulator acc;
  // Carries context from one pair to the next, such as flags already paired up, so it starts at
  // zero for each cluster and must see the pairs in order.
  utf8proc_int32_t state = 0;
  DecodedScalar d = decode_at(s, offset);
  acc.add(d.scalar);
  std::size_t i = offset + d.length;
  char32_t prev = d.scalar;
  while (i < s.size()) {
    d = decode_at(s, i);
    // Malformed units take part as the replacement character, while `i` advances by their real
    // length. On a break, `i` still points at the scalar that begins the next cluster.
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(d.scalar),
                                         &state)) {
      break;
    }
    acc.add(d.scalar);
    prev = d.scalar;
    i += d.length;
  }
  *width_out = acc.width();
  return i - offset;
}

}  // namespace

// Expects a single cluster and looks for no breaks; given several, it would report the widest, not
// the total.
std::size_t grapheme_width(std::string_view g) {
  WidthAccumulator acc;
  for (std::size_t i = 0; i < g.size();) {
    const DecodedScalar d = decode_at(g, i);
    acc.add(d.scalar);
    i += d.length;
  }
  return acc.width();
}

std::size_t display_width(std::string_view s) {
  std::size_t total = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Printable ASCII not followed by a combining scalar: one column each.
    if (b >= 0x20 && b < 0x7F && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80)) {
      ++total;
      ++i;
      continue;
    }
    std::size_t w = 0;
    i += measure_grapheme(s, i, &w);
    total += w;
  }
  return total;
}

// ---- Grapheme segmentation ---------------------------------------------------------------------

GraphemeIterator::GraphemeIterator(std::string_view s, std::size_t offset) : s_(s) {
  // An offset past the end is clamped. Segmentation starts here without looking back, so an offset
  // inside a cluster would yield its remainder as a cluster.
  current_.offset = std::min(offset, s.size());
  load();
}

void GraphemeIterator::load() {
  if (current_.offset >= s_.size()) {
    // At the end the text is an empty view, so a further increment adds zero and stays put.
    current_.text = s_.substr(s_.size());
    current_.width = 0;
    return;
  }
  std::size_t w = 0;
  const std::size_t len = measure_grapheme(s_, current_.offset, &w);
  current_.text = s_.substr(current_.offset, len);
  current_.width = w;
}

GraphemeIterator& GraphemeIterator::operator++() {
  // Advances by the size of the loaded cluster, so load() must have run for the current offset, as
  // the constructor ensures.
  current_.offset += current_.text.size();
  load();
  return *this;
}

std::size_t grapheme_length_at(std::string_view s, std::size_t offset) {
  if (offset >= s.size()) return 0;
  std::size_t w = 0;
  return measure_grapheme(s, offset, &w);
}

std::vector<Grapheme> graphemes(std::string_view s) {
  std::vector<Grapheme> out;
  for (const Grapheme& g : Graphemes(s)) out.push_back(g);
  return out;
}

std::string_view truncate_width(std::string_view s, std::size_t max_width) {
  std::size_t used = 0;
  for (const Grapheme& g : Graphemes(s)) {
    // Stops at the first cluster that does not fit: two double-width characters with a limit of 3
    // leave one, using 2 columns. Zero-width clusters are still kept once the limit is reached
    // exactly.
    if (used + g.width > max_width) return s.substr(0, g.offset);
    used += g.width;
  }
  return s;
}

}  // namespace tavik::text
