// The attachment node (an attachment's decided words as rows beside a gutter glyph) and the
// checklist node (a titled list of steps with four-column status markers, one terminal row each).
#include "message/layout.hpp"
#include "message/shared.hpp"
#include "message/widget_node.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"
#include "term/paragraph.hpp"

namespace tavik::message::widget_subtree {
namespace {

namespace d = messages::attachment_display;
using shared::DetailRow;
using term::Line;
using term::sat_add;
using term::Span;

DetailRow line_row(Line l) { return shared::RowLine{std::move(l)}; }
DetailRow line_row(std::string text, const term::Style& style) { return line_row(Line(Span(std::move(text), style))); }
DetailRow indented_row(std::string text, const term::Style& style, std::uint16_t indent) {
  return shared::RowIndentedLine{Line(Span(std::move(text), style)), indent};
}

const term::Style& line_style(const messages::AttachmentLine& l, const NodeStyles& styles) {
  switch (l.tone) {
    case messages::LineTone::Error:
      return styles.error;
    case messages::LineTone::Warning:
      return styles.pending;
    case messages::LineTone::Normal:
      return l.dim ? styles.muted : styles.base;
  }
  return styles.base;
}

void status_row(const messages::StatusRow& row, const NodeStyles& styles, std::vector<DetailRow>& rows) {
  Line l;
  std::visit(protocol::Overloaded{
                 [&](const messages::TaskStatusRow& t) {
                   l.spans.emplace_back(t.bullet + " ", styles.name);
                   l.spans.emplace_back(std::string("Task \""), styles.muted);
                   l.spans.emplace_back(t.description, styles.base);
                   l.spans.emplace_back("\" " + t.status_text, styles.muted);
                 },
                 [&](const messages::TeammateStatusRow& t) {
                   l.spans.emplace_back(t.bullet + " ", styles.name);
                   l.spans.emplace_back(std::string("Teammate "), styles.muted);
                   l.spans.emplace_back("@" + t.name, styles.name);
                   l.spans.emplace_back(" " + t.status_text, styles.muted);
                 },
             },
             row);
  rows.push_back(line_row(std::move(l)));
}

// An inbox message: a task assignment's line, a plan approval's title with its plan or verdict,
// or the sender's heading with, in the transcript view, the message indented under it.
void mailbox_rows(const messages::teammate_messages::MailboxMessageDisplay& entry, const NodeStyles& styles,
                  std::vector<DetailRow>& rows) {
  namespace mb = messages::teammate_messages::mailbox;
  if (const auto* t = std::get_if<mb::TaskAssignment>(&entry)) {
    Line l;
    l.spans.emplace_back(t->marker + " ", styles.name);
    l.spans.emplace_back(std::string("Task assigned: "), styles.base);
    l.spans.emplace_back("#" + t->task_id, styles.name);
    if (t->subject && !t->subject->empty()) {
      l.spans.emplace_back(std::string(" - "));
      l.spans.emplace_back(*t->subject, styles.base);
    }
    l.spans.emplace_back(" (from " + t->assigned_by + ")", styles.muted);
    rows.push_back(line_row(std::move(l)));
    return;
  }
  if (const auto* p = std::get_if<mb::PlanApproval>(&entry)) {
    if (const auto* request = std::get_if<mb::Request>(&p->approval)) {
      rows.push_back(line_row(request->title, styles.name));
      for (std::string_view c : text::split_lines(request->plan_content))
        rows.push_back(indented_row(std::string(c), styles.base, 2));
      rows.push_back(line_row("Plan file: " + request->plan_file_path, styles.muted));
      return;
    }
    const auto& response = std::get<mb::Response>(p->approval).response;
    if (const auto* approved = std::get_if<mb::Approved>(&response)) {
      rows.push_back(line_row(approved->title, styles.name));
      rows.push_back(indented_row(approved->message, styles.base, 2));
      return;
    }
    const auto& rejected = std::get<mb::Rejected>(response);
    rows.push_back(line_row(rejected.title, styles.error));
    if (rejected.feedback) rows.push_back(indented_row("Feedback: " + *rejected.feedback, styles.base, 2));
    rows.push_back(line_row(rejected.instruction, styles.muted));
    return;
  }
  const auto& m = std::get<mb::Plain>(entry).message;
  Line heading(Span("@" + m.display_name + ">", m.ink_color ? styles.name : styles.base));
  if (m.summary) heading.spans.emplace_back(" " + *m.summary);
  rows.push_back(line_row(std::move(heading)));
  if (!m.is_transcript_mode) return;
  for (std::string_view c : text::split_lines(m.content)) rows.push_back(indented_row(std::string(c), styles.base, 2));
}

}  // namespace

std::vector<DetailRow> attachment_rows(const messages::AttachmentDisplay& display, const NodeStyles& styles) {
  std::vector<DetailRow> rows;
  std::visit(
      protocol::Overloaded{
          [](const d::Hidden&) {},
          [&](const d::Lines& l) {
            // A hook's error text may hold line feeds; a cell cannot, so each of its lines is a row.
            for (const messages::AttachmentLine& x : l.lines)
              for (std::string_view t : text::split_lines(x.text))
                rows.push_back(line_row(std::string(t), line_style(x, styles)));
          },
          [&](const d::MemoryRecall& m) {
            if (m.add_margin) rows.emplace_back(shared::RowBlank{});
            std::string header = "Recalled " + std::to_string(m.count) + " " + m.noun;
            if (m.collapsed) header += " " + expand_hint();
            rows.push_back(indented_row(std::move(header), styles.muted, m.header_indent));
            if (!m.expanded) return;
            for (const messages::RecalledMemory& r : m.memories) {
              if (!r.content) {
                rows.push_back(indented_row(r.name, styles.muted, m.header_indent));
                continue;
              }
              term::Text body;
              for (std::string_view c : text::split_lines(*r.content))
                body.lines.emplace_back(Span(std::string(c), styles.base));
              rows.emplace_back(shared::RowSection{Line(Span(r.name, styles.muted)), std::move(body), m.item_indent});
            }
          },
          [&](const d::ImageRefs& i) {
            if (i.add_margin) rows.emplace_back(shared::RowBlank{});
            for (std::string_view t : text::split_lines(i.text)) rows.push_back(line_row(std::string(t), styles.base));
            for (std::uint64_t n : i.image_numbers)
              rows.push_back(indented_row("[image #" + std::to_string(n) + "]", styles.muted, 2));
          },
          [&](const d::Diagnostics& dg) {
            if (const auto* c = std::get_if<messages::DiagnosticsCounts>(&dg.summary)) {
              rows.push_back(line_row(std::to_string(c->issues) + " " + c->issue_noun + " across " +
                                          std::to_string(c->files) + " " + c->file_noun,
                                      styles.pending));
              return;
            }
            for (const auto& f : std::get<std::vector<messages::FileDiagnostics>>(dg.summary)) {
              rows.push_back(line_row(f.display_path + " " + f.scheme_label + ":", styles.muted));
              for (const std::string& l : f.lines) rows.push_back(indented_row(l, styles.error, 2));
            }
          },
          [&](const d::Status& s) { status_row(s.row, styles, rows); },
          [&](const d::TeammateMessages& t) {
            for (const auto& entry : t.messages) mailbox_rows(entry, styles, rows);
          },
      },
      display);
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
  if (gutter.width > 0 && gutter.height > 0) layout::render_glyph_row(gutter, gutter.y, n.glyph, n.glyph_style, buffer);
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
