#pragma once
// The row-drawing routines every transcript block shares: a glyph in a two-column gutter with
// wrapped text beside it (tool headers, result bodies, summary rows), an indented note, the row
// count of a text at a width, and terminal hyperlinks (OSC 8).
//
// Heights are counted on the visible text: a renderer measures and draws its lines with the
// hyperlinks stripped, then lays the links back over the drawn cells with `restore_hyperlinks`.
// The buffer's sanitizer would otherwise drop the escape sequences (and their width must not count).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/text.hpp"

namespace tavik::tui {

namespace tool_helpers {
// Draws `glyph` and a space in the gutter (unless the area is one column wide) and the lines
// wrapped beside it; `text` is the same content as plain text, used for the row count. Returns
// the rows used (at most the area's height).
std::uint16_t draw_bullet_row(std::vector<term::Line> lines, std::string_view text, std::string_view glyph,
                              const term::Style& glyph_style, term::Rect area, term::Buffer& buf);
// The same for lines whose row count at the text width (`rows`) is known; only the lines that can
// show in the area are laid out.
std::uint16_t draw_bullet_rows(std::span<const term::Line> lines, std::uint16_t rows, std::string_view glyph,
                               const term::Style& glyph_style, term::Rect area, term::Buffer& buf);
}  // namespace tool_helpers

namespace transcript_segments {
// Rows the text takes at `width`: each "\n" piece (a final empty one included) counts
// ceil(display width / width), at least 1; saturating; 1 for width 0.
std::uint16_t wrapped_line_count(std::string_view text, std::uint16_t width);
}  // namespace transcript_segments

namespace render::streaming {
// A note indented by two columns in `style`; returns the rows drawn.
std::uint16_t draw_text_rows(std::string_view text, const term::Style& style, term::Rect area, term::Buffer& buf);
}  // namespace render::streaming

std::vector<std::string> take_first_lines(const std::vector<std::string>& lines, std::size_t n);
std::vector<std::string_view> split_into_slices(std::string_view text, char c);

namespace output_line {
// The text as a link to the file when `enabled` and the path has a file URL; else unchanged.
std::string hyperlink_path(std::string_view text, std::string_view path, bool enabled);
// "file://" and the absolute path percent-encoded; none for a relative or empty path.
std::optional<std::string> path_to_file_url(std::string_view path);
}  // namespace output_line

namespace transcript {
std::string strip_hyperlinks(std::string_view text);
std::vector<term::Line> strip_line_hyperlinks(const std::vector<term::Line>& lines);
// Puts the links of the unstripped `lines` back into the cells drawn for them in `area`.
void restore_hyperlinks(const std::vector<term::Line>& lines, term::Rect area, term::Buffer& buf);
}  // namespace transcript

// Resets every cell of `area` that lies in the buffer.
void clear_area(term::Rect area, term::Buffer& buf);
// Saturating row arithmetic on 16-bit counts.
inline std::uint16_t sat16(std::uint64_t v) { return v > 0xFFFF ? std::uint16_t(0xFFFF) : std::uint16_t(v); }

}  // namespace tavik::tui
