/*
 * Measures, cuts and pads UTF-8 text by terminal columns. The two cutting functions first compare
 * text::display_width with the limit, and only a text that exceeds it is walked scalar by scalar
 * with glyph_width.
 */
#include "tui/screen/text_width.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::screen::text_width {

bool is_wide_glyph(char32_t c) {
  return c == U'\u23F8' || c == U'\u23F9' || c == U'\u23FA' || c == U'\u25B6' || c == U'\u2714';
}

int glyph_width(char32_t c) {
  if (is_wide_glyph(c)) return 2;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0;
  int w = text::scalar_width(c);
  // Callers cast the result to std::size_t, where a negative width would become a huge one.
  return w < 0 ? 0 : w;
}

std::string truncate_end(std::string_view s, std::size_t max_width) {
  if (text::display_width(s) <= max_width) return std::string(s);
  if (max_width == 0) return {};
  const std::size_t budget = max_width - 1;
  std::size_t used = 0;
  std::size_t cut = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    text::DecodedScalar d = text::decode_at(s, pos);
    std::size_t w = std::size_t(glyph_width(d.scalar));
    // With max_width 5, "abcdefg" has a budget of 4 and becomes "abcd…". A wide glyph that meets a
    // single free column is dropped whole, so the result can be one column short.
    if (used + w > budget) break;
    used += w;
    pos += d.length;
    cut = pos;
  }
  std::string out = text::to_valid_utf8(s.substr(0, cut));
  out += "\u2026";
  return out;
}

std::string truncate_with_ellipsis(std::string_view s, std::size_t max_width) {
  if (max_width == 0) return {};
  if (text::display_width(s) <= max_width) return std::string(s);
  if (max_width <= 3) return std::string(max_width, '.');
  // The dialogs count all six media-control symbols wide, not only those the panels pad.
  const auto width = [](char32_t c) { return c >= U'\u23F5' && c <= U'\u23F7' ? 2 : glyph_width(c); };
  std::size_t used = 0;
  std::size_t cut = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    text::DecodedScalar d = text::decode_at(s, pos);
    const std::size_t w = std::size_t(width(d.scalar));
    // With max_width 8, "abcdefghij" keeps "abcde", since 5 + 3 still fits and 6 + 3 does not.
    if (used + w + 3 > max_width) break;
    used += w;
    pos += d.length;
    cut = pos;
  }
  return text::to_valid_utf8(s.substr(0, cut)) + "...";
}

std::string pad_wide_glyphs(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    text::DecodedScalar d = text::decode_at(s, pos);
    if (is_wide_glyph(d.scalar)) ++count;
    pos += d.length;
  }
  std::string out(s);
  out.append(count, ' ');
  return out;
}

}  // namespace tavik::tui::screen::text_width
