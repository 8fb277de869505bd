/*
 * Measures and draws the pieces that message nodes are built from: detail rows, titled boxes and a
 * whole message with its frame. Measuring and drawing repeat the same layout arithmetic in
 * separate methods, so a change to one needs the same change in the other, or text is cut off or
 * empty rows appear. stack_rows ties the two together for rows: it asks row_height for a height
 * and hands render_row an area of at most that height. Drawing takes its argument by value and
 * moves the text out of it, while measuring only reads.
 */
#include "message/shared.hpp"

#include <algorithm>
#include <cmath>

#include "message/layout.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"
#include "term/block.hpp"
#include "term/gauge.hpp"
#include "term/paragraph.hpp"

namespace tavik::message::shared {
namespace {

using term::sat_add;
using term::sat_sub;

std::uint16_t indented_width(std::uint16_t width, std::uint16_t indent) {
  // Width 10 with indent 4 wraps at 6 columns; an indent equal to the width is measured at one
  // column instead of zero.
  return std::max<std::uint16_t>(sat_sub(width, indent), 1);
}

term::Rect after_indent(term::Rect area, std::uint16_t indent) {
  // The indent is capped at the area's width, so the unsigned subtraction below cannot wrap
  // around: width 3 with indent 4 gives an area of width 0.
  const std::uint16_t n = std::min(area.width, indent);
  return term::Rect{sat_add(area.x, n), area.y, std::uint16_t(area.width - n), area.height};
}

term::Block box_block(const TitledBox& box) {
  term::Block b = term::Block::bordered();
  b.border_style(box.border_style);
  b.title_top(term::Line(term::Span(box.title, box.title_style)).left_aligned());
  if (box.footer) b.title_bottom(term::Line(term::Span(*box.footer, box.footer_style)).right_aligned());
  return b;
}

}  // namespace

std::uint16_t row_height(const DetailRow& row, std::uint16_t width) {
  return std::visit(
      protocol::Overloaded{
          [&](const RowLine& r) { return layout::wrapped_row_count(r.line, width); },
          [&](const RowIndentedLine& r) { return layout::wrapped_row_count(r.line, indented_width(width, r.indent)); },
          [](const RowBlank&) { return std::uint16_t(1); },
          [&](const RowSection& r) {
            // A body that measures 0 rows still counts as 1, so under a one-row header the section
            // takes 2.
            std::uint16_t body = layout::text_rows(r.body, indented_width(width, r.indent));
            return sat_add(layout::wrapped_row_count(r.header, width), std::max<std::uint16_t>(body, 1));
          },
          [](const RowGauge&) { return std::uint16_t(1); },
      },
      row);
}

void render_row(DetailRow row, term::Rect area, term::Buffer& buffer) {
  if (area.is_empty()) return;
  std::visit(
      protocol::Overloaded{
          [&](RowLine& r) { layout::render_line(area, buffer, std::move(r.line)); },
          [&](RowIndentedLine& r) { layout::render_line(after_indent(area, r.indent), buffer, std::move(r.line)); },
          [](RowBlank&) {},
          [&](RowSection& r) {
            // The body starts right under the wrapped header, so the header is measured again
            // here. An area no taller than the header shows only the header, cut if need be.
            const std::uint16_t h = layout::wrapped_row_count(r.header, area.width);
            layout::render_line(term::Rect{area.x, area.y, area.width, std::min(area.height, h)}, buffer,
                                std::move(r.header));
            if (area.height > h) {
              const term::Rect body{area.x, sat_add(area.y, h), area.width, std::uint16_t(area.height - h)};
              render_text(after_indent(body, r.indent), buffer, std::move(r.body));
            }
          },
          [&](RowGauge& r) {
            // Display columns, not bytes, decide where the gauge starts, plus one column of space:
            // a label 5 columns wide in an area of 20 leaves the gauge 14 columns from x + 6.
            const std::uint16_t lw =
                sat_add(std::uint16_t(std::min<std::size_t>(text::display_width(r.label), 0xFFFF)), 1);
            const std::uint16_t first = std::min(area.width, lw);
            layout::render_line(term::Rect{area.x, area.y, first, 1}, buffer,
                                term::Line(term::Span(r.label, r.label_style)));
            const term::Rect rest{sat_add(area.x, first), area.y, std::uint16_t(area.width - first), area.height};
            if (rest.width > 0) {
              // NaN is caught first because std::clamp would hand it back unchanged; 1.7 draws as
              // a full gauge.
              const double ratio = std::isnan(r.ratio) ? 0.0 : std::clamp(r.ratio, 0.0, 1.0);
              term::Gauge().ratio(ratio).gauge_style(r.gauge_style).render(rest, buffer);
            }
          },
      },
      row);
}

std::uint16_t rows_height(const std::vector<DetailRow>& rows, std::uint16_t width) {
  std::uint16_t h = 0;
  for (const DetailRow& r : rows) h = sat_add(h, row_height(r, width));
  return h;
}

std::uint16_t stack_rows(std::vector<DetailRow> rows, std::uint16_t x, std::uint16_t width, std::uint16_t top,
                         std::uint16_t bottom, term::Buffer& buffer) {
  std::uint16_t cursor = top;
  for (DetailRow& row : rows) {
    if (cursor >= bottom) break;
    // Measured before the move below empties the row. The cursor advances by this full height even
    // when drawing was cut, so the result can lie past `bottom`: with bottom 10, a row of 4
    // starting at 8 draws 2 rows and returns 12.
    const std::uint16_t h = row_height(row, width);
    render_row(std::move(row), term::Rect{x, cursor, width, std::min<std::uint16_t>(bottom - cursor, h)}, buffer);
    cursor = sat_add(cursor, h);
  }
  return cursor;
}

void render_titled_box(TitledBox box, term::Rect area, term::Buffer& buffer) {
  if (area.is_empty()) return;
  const term::Block block = box_block(box);
  const term::Rect inner = block.inner(area);
  block.render(area, buffer);
  render_text(inner, buffer, std::move(box.body));
}

std::uint16_t box_height(const TitledBox& box, std::uint16_t width) {
  // The side borders take two columns, so below width 3 no text fits and only the border rows
  // count. At width 12, a body that wraps to 4 rows at 10 columns gives 6.
  if (width < 3 || box.body.lines.empty()) return 2;
  return sat_add(2, layout::text_rows(box.body, std::uint16_t(width - 2)));
}

TitledBox text_box(std::string title, std::string_view text, const term::Style& style,
                   const messages::NodeStyles& styles) {
  TitledBox box;
  box.title = std::move(title);
  for (std::string_view l : text::split_lines(text)) box.body.lines.emplace_back(term::Span(std::string(l), style));
  box.footer = " " + std::to_string(std::max<std::size_t>(box.body.lines.size(), 1)) + " lines ";
  // Callers pick the frame's look through `style`: title and border turn to the error style only
  // when it compares equal to that one.
  box.title_style = box.border_style = style == styles.error ? styles.error : styles.name;
  box.footer_style = styles.muted;
  return box;
}

std::uint16_t RenderedMessage::height(std::uint16_t width) const {
  // The frame takes two columns from the body. At width 40 a framed body is measured at 38, and 5
  // body rows with a header give 5 + 1 + 2 = 8.
  const std::uint16_t body_width = frame ? std::max<std::uint16_t>(sat_sub(width, 2), 1) : width;
  std::uint16_t h = body.height(body_width);
  if (header) h = sat_add(h, 1);
  if (frame) h = sat_add(h, 2);
  return h;
}

void render_boxed_section(RenderedMessage message, term::Rect area, term::Buffer& buffer) {
  if (area.is_empty()) return;
  // Clearing the area first keeps earlier drawing from showing through wherever the message leaves
  // cells blank.
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      if (term::Cell* c = buffer.cell(x, y)) c->reset();
    }
  }
  term::Rect inner = area;
  if (message.frame) {
    term::Block b = term::Block::bordered();
    b.border_style(message.frame->title_style);
    b.title_top(term::Line(term::Span(message.frame->title, message.frame->title_style)).left_aligned());
    inner = b.inner(area);
    b.render(area, buffer);
  }
  if (inner.is_empty()) return;
  std::uint16_t body_top = inner.y;
  if (message.header) {
    term::Paragraph(term::Text(std::move(*message.header)))
        .alignment(term::Alignment::Left)
        .render(term::Rect{inner.x, inner.y, inner.width, 1}, buffer);
    // The header has one row however long it is, matching the single row height() adds. If the
    // inner area has just that row, the body is not drawn.
    body_top = sat_add(inner.y, 1);
  }
  if (body_top < inner.bottom()) {
    std::move(message.body)
        .render(term::Rect{inner.x, body_top, inner.width, std::uint16_t(inner.bottom() - body_top)}, buffer);
  }
}

}  // namespace tavik::message::shared
