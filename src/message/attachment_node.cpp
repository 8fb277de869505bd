// The attachment node (an attachment's decided words as rows beside a gutter glyph) and the
// checklist node (a titled list of steps with four-column status markers, one terminal row each).
#include "message/layout.hpp"
#include "message/render.hpp"
#include "message/shared.hpp"
#include "message/widget_node.hpp"
#include "messages/attachment_rows.hpp"
#include "term/paragraph.hpp"

namespace tavik::message::widget_subtree {
namespace {

namespace d = messages::attachment_display;
using shared::DetailRow;
using term::Line;
using term::sat_add;
using term::Span;

// A recall of memories and a text with images keep the empty row the message item asks for
// above them; the other forms never take one.
bool wants_margin(const messages::AttachmentDisplay& display) {
  if (const auto* m = std::get_if<d::MemoryRecall>(&display)) return m->add_margin;
  if (const auto* i = std::get_if<d::ImageRefs>(&display)) return i->add_margin;
  return false;
}

}  // namespace

std::vector<DetailRow> attachment_rows(const messages::AttachmentDisplay& display, const NodeStyles& styles) {
  std::vector<DetailRow> rows;
  // Every form is drawn from the attachment's own rows, as the line renderer draws them; a row
  // whose text holds line feeds (a recalled memory's text, a multi-line notice) takes one
  // terminal row per line.
  std::vector<Line> own = render::split_rows(messages::render_attachment_rows(display, messages::row_styles(styles)));
  if (own.empty()) return rows;
  if (wants_margin(display)) rows.emplace_back(shared::RowBlank{});
  for (Line& l : own) rows.push_back(shared::RowLine{std::move(l)});
  return rows;
}

std::uint16_t attachment_height(const AttachmentNode& n, std::uint16_t width) {
  const std::vector<DetailRow> rows = attachment_rows(n.display, n.styles);
  if (rows.empty()) return 1;
  return std::max<std::uint16_t>(shared::rows_height(rows, layout::content_width(width)), 1);
}

void render_attachment(AttachmentNode n, term::Rect area, term::Buffer& buffer) {
  std::vector<DetailRow> rows = attachment_rows(n.display, n.styles);
  if (rows.empty()) return;
  const auto [gutter, content] = layout::split_gutter(area);
  // A margin row above the attachment moves its glyph down with it.
  const bool margin = std::holds_alternative<shared::RowBlank>(rows.front());
  if (gutter.width > 0 && gutter.height > 0)
    layout::render_glyph_row(gutter, margin ? sat_add(gutter.y, 1) : gutter.y, n.glyph, n.glyph_style, buffer);
  if (content.is_empty()) return;
  shared::stack_rows(std::move(rows), content.x, content.width, content.y, content.bottom(), buffer);
}

// ---- Checklist ---------------------------------------------------------------------------------------

std::uint16_t checklist_height(const ChecklistNode& n) {
  std::uint16_t h = 1;
  for (const ChecklistStep& s : n.steps) {
    h = sat_add(h, 1);
    h = sat_add(h, std::uint16_t(std::min<std::size_t>(s.details.size(), 0xFFFF)));
  }
  return h;
}

void render_checklist(ChecklistNode n, term::Rect area, term::Buffer& buffer) {
  const auto [gutter, content] = layout::split_gutter(area);
  if (gutter.width > 0 && gutter.height > 0) layout::render_glyph_row(gutter, gutter.y, n.glyph, n.glyph_style, buffer);
  if (content.is_empty()) return;
  const std::uint16_t bottom = content.bottom();
  layout::render_line({content.x, content.y, content.width, 1}, buffer,
                      Line(Span(n.title + " (" + std::to_string(n.steps.size()) + ")", n.styles.name)));
  // Every row is exactly one terminal row: a long step or detail is cut at the right edge.
  const auto one_row = [&](std::uint16_t x, std::uint16_t y, std::uint16_t w, Line l) {
    if (w == 0) return;
    term::Paragraph(term::Text(std::move(l))).wrap(true).render({x, y, w, 1}, buffer);
  };
  std::uint16_t cursor = sat_add(content.y, 1);
  for (ChecklistStep& s : n.steps) {
    if (cursor >= bottom) return;
    std::string marker;
    const term::Style* style = &n.styles.muted;
    if (s.failed) {
      marker = "[!!]";
      style = &n.styles.error;
    } else if (s.running) {
      marker = n.animate ? "[|.]" : "[..]";
      style = &n.styles.pending;
    } else if (s.completed) {
      marker = "[OK]";
      style = &n.styles.base;
    } else {
      marker = "[··]";
    }
    const std::uint16_t w = content.width;
    one_row(content.x, cursor, std::min<std::uint16_t>(w, 2), Line(Span(std::string("  "))));
    if (w > 2) one_row(content.x + 2, cursor, std::min<std::uint16_t>(w - 2, 4), Line(Span(marker, *style)));
    if (w > 6) one_row(content.x + 6, cursor, w - 6, Line(Span(s.text, *style)));
    cursor = sat_add(cursor, 1);
    for (std::string& detail : s.details) {
      if (cursor >= bottom) return;
      Line l;
      l.spans.emplace_back(std::string(6, ' '));
      l.spans.emplace_back(std::move(detail), n.styles.muted);
      one_row(content.x, cursor, w, std::move(l));
      cursor = sat_add(cursor, 1);
    }
  }
}

}  // namespace tavik::message::widget_subtree
