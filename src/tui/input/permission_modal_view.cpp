#include "tui/input/permission_modal_view.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/geometry.hpp"
#include "term/wrap.hpp"
#include "tui/input/question_form.hpp"
#include "tui/input/workflow_graph_view.hpp"

namespace tavik::tui::input {
namespace {

using screen::Role;

// The lines of a text split at line feeds (a carriage return before one dropped); a trailing
// line feed adds no line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

term::Line body_line(std::string_view text, term::Style style = {}) {
  return term::Line(std::vector<term::Span>{term::Span(" "), term::Span(std::string(text), style)});
}

// A review's section names stand out; its warnings and the audit-only parts are told apart.
term::Style review_line_style(std::string_view line, const screen::Palette& p) {
  static constexpr std::string_view kSections[] = {"Phases",         "Overview",        "Agent calls",
                                                   "Script details", "Script excerpt",  "Execution graph",
                                                   "Warnings/errors", "Mermaid source (copyable)"};
  if (std::find(std::begin(kSections), std::end(kSections), line) != std::end(kSections)) return term::Style{}.bold();
  if (line.starts_with("- warning:") || line.starts_with("- error:")) return p.style(Role::Warning);
  if (line.find("implementation detail for audit") != std::string_view::npos) return p.style(Role::Inactive);
  return {};
}

// The body's columns: the modal's width less the blank before each row.
std::uint16_t body_width(std::uint16_t width) { return std::max<std::uint16_t>(term::sat_sub(width, 1), 1); }

// The rows of the note under a call's body (none without one).
std::vector<std::string> link_note_rows(const PermissionModal& m, std::uint16_t width) {
  if (!m.link_note) return {};
  return modal_body_rows(*m.link_note, body_width(width));
}

// The rows a call's body may take: what the screen leaves after the modal's other lines (the
// title, the note under the body, the options, the keys and the blanks between them) and the rows
// around the modal.
std::size_t body_room(const PermissionModal& m, std::uint16_t width, std::uint16_t screen_rows) {
  const std::size_t others = std::max<std::size_t>(m.options.size(), 1) + 9 + link_note_rows(m, width).size();
  return std::max<std::size_t>(screen_rows > others ? screen_rows - others : 0, 3);
}

// The kinds whose body is the call asked about (the others draw a plan, a review or questions).
bool body_is_call(const PermissionModal& m) {
  return m.review_text.empty() && m.kind != ModalKind::PlanReview &&
         (m.kind != ModalKind::Questions || m.questions.empty()) &&
         m.kind != ModalKind::WorkflowReview;
}

// The window of a body taller than its room starts no later than the row that shows its end.
std::size_t body_scroll_limit(std::size_t body_rows, std::size_t room) {
  return body_rows > room ? body_rows - (room - 2) : 0;
}

// The body, whole when it fits; else a window of it with a row above that counts what lies above
// (when anything does) and one below that counts what lies below and names the keys. The note
// follows whichever part of the body is shown.
void body_block(const PermissionModal& m, std::uint16_t width, std::uint16_t screen_rows,
                std::vector<term::Line>& lines, const screen::Palette& p) {
  const auto rows = modal_body_rows(m.message.value_or(""), body_width(width));
  const std::size_t room = body_room(m, width, screen_rows);
  const auto note = [&] {
    for (const std::string& row : link_note_rows(m, width)) lines.push_back(body_line(row, p.style(Role::Warning)));
  };
  if (rows.size() <= room) {
    for (const std::string& row : rows) lines.push_back(body_line(row));
    note();
    return;
  }
  const term::Style muted = p.style(Role::Inactive);
  // Two rows of the room go to the marks, so the window is the same size wherever it stands.
  const std::size_t first = std::min(m.body_scroll, body_scroll_limit(rows.size(), room));
  const std::size_t shown = room - 2;
  const std::size_t end = std::min(first + shown, rows.size());
  lines.push_back(body_line(first > 0 ? "\u2191 " + std::to_string(first) + " more rows above" : "", muted));
  for (std::size_t i = first; i < end; ++i) lines.push_back(body_line(rows[i]));
  const std::size_t below = rows.size() - end;
  lines.push_back(body_line(below > 0 ? "\u2193 " + std::to_string(below) + " more rows below \u00b7 PgDn/PgUp scroll"
                                      : "(end) \u00b7 PgUp scroll back",
                            muted));
  note();
}

term::Style option_style(const ModalOption& o, const screen::Palette& p) {
  using permissions::PermissionOptionKind;
  switch (o.kind) {
    case PermissionOptionKind::AllowOnce:
      return p.style(Role::Success);
    case PermissionOptionKind::AllowAlways:
      return p.style(Role::Accent);
    case PermissionOptionKind::RejectOnce:
      return p.style(Role::Warning);
    default:
      return p.style(Role::Error);
  }
}

void options_block(const PermissionModal& m, std::vector<term::Line>& lines, const screen::Palette& p) {
  for (std::size_t i = 0; i < m.options.size(); ++i) lines.push_back(option_row(m, m.options[i], i == m.selected, p));
  if (m.options.empty()) lines.push_back(body_line("(no permission options)"));
  lines.emplace_back("");
  lines.push_back(body_line(kModalKeysHint, p.style(Role::Inactive)));
}

}  // namespace

term::Line option_row(const PermissionModal& m, const ModalOption& o, bool selected, const screen::Palette& p) {
  if (!selected) return term::Line(term::Span("   " + o.label, option_style(o, p)));
  std::string text = " › " + o.label;
  if (m.typing_feedback || !m.feedback.empty()) text += ", " + m.feedback;
  term::Line line(term::Span(std::move(text), p.style(Role::InverseText).with_bg(p.color(Role::Text)).bold()));
  if (m.typing_feedback && m.feedback.empty()) line.push(term::Span("<type note>", p.style(Role::Inactive)));
  return line;
}

std::vector<term::Line> permission_modal_lines(const PermissionModal& m, std::uint16_t width,
                                               std::uint16_t screen_rows, std::uint16_t area_rows,
                                               const screen::Palette& p) {
  // A question call that brought no question shows its body and options like a tool's question.
  if (m.kind == ModalKind::Questions && !m.questions.empty()) return question_form_lines(m, width, p);
  std::vector<term::Line> lines;
  lines.emplace_back("");
  lines.push_back(title_rule(modal_title(m), width, p));
  // A workflow with a graph draws its nodes and its own options and keys.
  if (m.kind == ModalKind::WorkflowReview && !m.nodes.empty()) {
    auto graph = workflow_graph_lines(m, width, p);
    lines.insert(lines.end(), std::make_move_iterator(graph.begin()), std::make_move_iterator(graph.end()));
    return lines;
  }
  const term::Style muted = p.style(Role::Inactive);
  // A workflow's question carries its review whichever keys it takes.
  const ModalKind kind = m.review_text.empty() ? m.kind : ModalKind::WorkflowReview;
  switch (kind) {
    case ModalKind::PlanReview: {
      const auto plan = text_lines(m.plan_text);
      for (std::string_view line : plan) lines.push_back(body_line(line));
      lines.emplace_back("");
      const std::size_t options = std::max<std::size_t>(m.options.size(), 1);
      const bool taller = plan.size() + options + 7 > area_rows;
      lines.push_back(body_line(taller ? "Would you like to proceed?  (PgUp/PgDn · j/k scroll plan)"
                                       : "Would you like to proceed?",
                                muted));
      lines.emplace_back("");
      break;
    }
    case ModalKind::WorkflowReview: {
      // What the script will do, whole: the modal scrolls with the transcript.
      lines.push_back(body_line("Workflow graph", term::Style{}.bold()));
      const std::string shown = m.review_text.empty() ? m.message.value_or("") : m.review_text;
      for (std::string_view line : text_lines(shown)) lines.push_back(body_line(line, review_line_style(line, p)));
      lines.emplace_back("");
      lines.push_back(body_line("Run this workflow?", muted));
      lines.emplace_back("");
      break;
    }
    default:
      // Its arguments were escaped when the modal was built: the rows hold no line break of their
      // own.
      body_block(m, width, screen_rows, lines, p);
      lines.emplace_back("");
      break;
  }
  options_block(m, lines, p);
  return lines;
}

std::vector<std::string> modal_body_rows(std::string_view body, std::uint16_t width) {
  std::vector<std::string> out;
  const term::LineClusters lc(std::vector<term::Span>{term::Span(std::string(body))});
  std::string row;
  std::size_t used = 0;
  for (const auto& c : lc.clusters) {
    if (used + c.width > width && !row.empty()) {
      out.push_back(std::move(row));
      row.clear();
      used = 0;
    }
    row += lc.symbol(c);
    used += c.width;
  }
  if (!row.empty() || out.empty()) out.push_back(std::move(row));
  return out;
}

bool scroll_modal_body(PermissionModal& m, std::int64_t rows, std::uint16_t width, std::uint16_t screen_rows) {
  if (!body_is_call(m)) return false;
  const std::size_t body = modal_body_rows(m.message.value_or(""), body_width(width)).size();
  const std::size_t room = body_room(m, width, screen_rows);
  if (body <= room) return false;
  const std::size_t limit = body_scroll_limit(body, room);
  const std::size_t at = std::min(m.body_scroll, limit);
  if (rows < 0) {
    const auto back = static_cast<std::size_t>(-rows);
    m.body_scroll = at > back ? at - back : 0;
  } else {
    m.body_scroll = std::min(at + static_cast<std::size_t>(rows), limit);
  }
  return true;
}

bool scroll_modal_body_by_key(PermissionModal& m, TranscriptScroll key, std::uint16_t width,
                              std::uint16_t screen_rows) {
  const std::int64_t page = std::max<std::int64_t>(screen_rows / 2, 1);
  constexpr std::int64_t kAll = std::int64_t(1) << 40;
  switch (key) {
    case TranscriptScroll::LineUp: return scroll_modal_body(m, -1, width, screen_rows);
    case TranscriptScroll::LineDown: return scroll_modal_body(m, 1, width, screen_rows);
    case TranscriptScroll::PageUp: return scroll_modal_body(m, -page, width, screen_rows);
    case TranscriptScroll::PageDown: return scroll_modal_body(m, page, width, screen_rows);
    case TranscriptScroll::Top: return scroll_modal_body(m, -kAll, width, screen_rows);
    case TranscriptScroll::Bottom: return scroll_modal_body(m, kAll, width, screen_rows);
  }
  return false;
}

}  // namespace tavik::tui::input
