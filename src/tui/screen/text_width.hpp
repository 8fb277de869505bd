#pragma once
// Display-width helpers shared by the screen's panels.
//
// Widths follow the Unicode East Asian width tables, with one program-wide exception: five
// status glyphs (U+23F8 pause, U+23F9 stop, U+23FA record, U+25B6 play, U+2714 check) are drawn
// two columns wide by the terminals we target although the tables give them one. Code that cuts
// or pads text next to those glyphs uses these helpers so that a row never overflows its cell.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::tui::screen::text_width {

// Whether `c` is one of the five glyphs that terminals draw two columns wide.
bool is_wide_glyph(char32_t c);

// Columns of one character: 2 for the wide glyphs, 0 for C0/C1 controls and DEL, otherwise the
// width tables' value (characters without a width count 0).
int glyph_width(char32_t c);

// `text` cut to `max_width` columns with "…" marking the cut. A text whose table width fits is
// returned as it is; otherwise the kept prefix (whole characters, measured with glyph_width)
// leaves one column for the ellipsis. A budget of 0 gives the empty text.
std::string truncate_end(std::string_view text, std::size_t max_width);

// `text` cut to `max_width` columns with three full stops marking the cut, as dialogs show
// labels: a text whose table width fits is returned as it is; a budget of 1 to 3 gives that many
// stops; otherwise whole characters (measured with glyph_width) are kept while they leave room
// for the three stops.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_width);

// `text` followed by one space per wide glyph it holds, so the glyph's second column is paid for.
std::string pad_wide_glyphs(std::string_view text);

}  // namespace tavik::tui::screen::text_width
