/*
 * Measures text in terminal columns and walks it cluster by cluster. utf8proc supplies the
 * character properties and the break rule; measure_grapheme combines them to find one cluster's
 * end and width. The iterator, the string width and the cut by width all go through it, with
 * shortcuts for plain ASCII. Each measurement starts afresh, so its offset should be the start of
 * a cluster: from the middle of one, it measures the remainder as if a cluster began there.
 */
#include "platform/text/text.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace tavik::text {

// ---- Display width -----------------------------------------------------------------------------

bool is_format_character(char32_t c) {
  // Values above the last code point are turned away before the cast to utf8proc's signed type.
  if (c > 0x10FFFF) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CF;
}

int scalar_width(char32_t c) {
  if (c < 0x7F) return c >= 0x20 ? 1 : 0;
  if (c < 0xA0) return 0;  // DEL and the C1 controls
  if (c > 0x10FFFF) return 1;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
}

namespace {

// Measures one grapheme while it is being walked.
struct WidthAccumulator {
  // The widest scalar counts, not the sum: a one-column letter with a zero-width accent stays at
  // 1.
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
      // Only the cluster's first scalar can be the pictographic base. ASCII skips the look-up, so
      // a digit followed by U+FE0F is not widened as an emoji.
      if (c >= 0x80 && c <= 0x10FFFF) {
        const auto bound = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass;
        pictographic_base = bound == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
      }
    }
    if (c == 0xFE0F) emoji_presentation = true;
    if (c >= 0x1F1E6 && c <= 0x1F1FF) ++regional_indicators;
  }

  std::size_t width() const {
    // A pictograph of width 1 followed by U+FE0F is raised to 2, while a lone regional indicator
    // keeps its own width.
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
    // A non-ASCII byte next may begin a combining mark, so that case takes the full path, as does
    // CR LF, which forms one cluster of two bytes and no columns.
    if (at_end || (b1 < 0x80 && !(b0 == '\r' && b1 == '\n'))) {
      *width_out = (b0 >= 0x20 && b0 < 0x7F) ? 1 : 0;
      return 1;
    }
  }
  WidthAccumulator acc;
  // utf8proc needs this zeroed at the start and carried from call to call to pair regional
  // indicators and follow joined emoji. Four indicators in a row thus split into two flags, each
  // measured with a fresh state.
  utf8proc_int32_t state = 0;
  DecodedScalar d = decode_at(s, offset);
  acc.add(d.scalar);
  std::size_t i = offset + d.length;
  char32_t prev = d.scalar;
  while (i < s.size()) {
    d = decode_at(s, i);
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
  // Clamping makes an offset past the end compare equal to end().
  current_.offset = std::min(offset, s.size());
  load();
}

void GraphemeIterator::load() {
  if (current_.offset >= s_.size()) {
    // The end position is an empty text at offset s.size(). Equality compares offset and text
    // size, so stepping past the last cluster lands exactly on end(), and a further step stays
    // there.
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
  // `g` refers to the iterator's own storage, which the next step overwrites, so the vector takes
  // copies.
  for (const Grapheme& g : Graphemes(s)) out.push_back(g);
  return out;
}

std::string_view truncate_width(std::string_view s, std::size_t max_width) {
  std::size_t used = 0;
  for (const Grapheme& g : Graphemes(s)) {
    // The first cluster that does not fit ends the prefix, even if a narrower one follows: with a
    // limit of 2, widths 1, 2, 1 keep only the first. Zero-width clusters still fit once the limit
    // is reached.
    if (used + g.width > max_width) return s.substr(0, g.offset);
    used += g.width;
  }
  return s;
}

}  // namespace tavik::text
