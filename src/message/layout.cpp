#include "message/layout.hpp"

#include <algorithm>

#include "term/paragraph.hpp"
#include "term/wrap.hpp"

namespace tavik::message::layout {

std::pair<term::Rect, term::Rect> split_gutter(term::Rect area) {
  if (area.width >= 3) {
    return {term::Rect{area.x, area.y, 2, area.height},
            term::Rect{term::sat_add(area.x, 2), area.y, std::uint16_t(area.width - 2), area.height}};
  }
  const std::uint16_t h = std::min<std::uint16_t>(area.height, std::uint16_t(0xFFFF - area.y));
  return {area, term::Rect{area.x, area.y, 0, h}};
}

std::uint16_t wrapped_row_count(const std::vector<term::Span>& spans, std::uint16_t width) {
  return term::wrapped_row_count(spans, width);
}

std::uint16_t text_rows(const term::Text& text, std::uint16_t width) {
  std::uint16_t rows = 0;
  for (const term::Line& l : text.lines) rows = term::sat_add(rows, layout::wrapped_row_count(l, width));
  return rows;
}

void render_line(term::Rect area, term::Buffer& buffer, term::Line line) {
  if (area.is_empty()) return;
  term::Paragraph(term::Text(std::move(line))).wrap(true).render(area, buffer);
}

void render_glyph_row(term::Rect gutter, std::uint16_t row, std::string_view glyph, const term::Style& style,
                      term::Buffer& buffer) {
  if (gutter.width == 0 || row >= gutter.bottom()) return;
  render_line(term::Rect{gutter.x, row, gutter.width, 1}, buffer,
              term::Line(term::Span(std::string(glyph) + " ", style)));
}

MarkdownStyles markdown_styles(const messages::NodeStyles& s) {
  MarkdownStyles m;
  m.text = s.base;
  m.muted = s.muted;
  m.strong = s.base.bold();
  m.emphasis = s.base.italic();
  m.inline_code = s.name;
  m.code = s.base;
  m.heading1 = s.base.bold().underlined();
  m.heading = s.base.bold();
  m.quote_bar = s.muted;
  return m;
}

}  // namespace tavik::message::layout

namespace tavik::message::shared {

void render_text(term::Rect area, term::Buffer& buffer, term::Text text) {
  if (area.is_empty()) return;
  term::Paragraph(std::move(text)).wrap(true).render(area, buffer);
}

}  // namespace tavik::message::shared
