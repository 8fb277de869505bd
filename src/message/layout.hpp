#pragma once
// Helpers every message node shares: the two-column gutter beside a content column, the row count
// of a wrapped line (the same rule the kit's paragraph draws by, so a node fills exactly the rows
// it asked for), drawing a line or text as a wrapping paragraph, and the markdown styles of a
// node.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "message/markdown_styles.hpp"
#include "messages/node_styles.hpp"
#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/text.hpp"

namespace tavik::message::layout {

// Gutter of two columns and the content right of it; at widths 0 to 2 the gutter is the whole area
// and the content has width 0.
std::pair<term::Rect, term::Rect> split_gutter(term::Rect area);

// Rows a line takes at `width` columns: 0 at width 0, else at least 1.
std::uint16_t wrapped_row_count(const std::vector<term::Span>& spans, std::uint16_t width);
inline std::uint16_t wrapped_row_count(const term::Line& line, std::uint16_t width) {
  return wrapped_row_count(line.spans, width);
}
// Rows of a whole text at `width`: the sum over its lines (saturating), 0 for no lines.
std::uint16_t text_rows(const term::Text& text, std::uint16_t width);

// The width of a content column: `width` − 2, but at least 1.
inline std::uint16_t content_width(std::uint16_t width) { return width > 3 ? std::uint16_t(width - 2) : 1; }

void render_line(term::Rect area, term::Buffer& buffer, term::Line line);
// The glyph and a space on row `row` of the gutter, when the gutter has a width and the row lies
// inside it.
void render_glyph_row(term::Rect gutter, std::uint16_t row, std::string_view glyph, const term::Style& style,
                      term::Buffer& buffer);

MarkdownStyles markdown_styles(const messages::NodeStyles& styles);

}  // namespace tavik::message::layout

namespace tavik::message::shared {

void render_text(term::Rect area, term::Buffer& buffer, term::Text text);

}  // namespace tavik::message::shared
