#include "tui/input/permission_modal_view.hpp"

#include "platform/text/text.hpp"
#include "tui/input/question_form.hpp"
#include "tui/input/workflow_graph_view.hpp"

namespace tavik::tui::input {
namespace {

using screen::Role;

constexpr std::size_t kShownReviewLines = 24;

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

// The chosen option carries the note typed for it; "<type note>" while the note is empty and
// focused.
term::Line option_row(const PermissionModal& m, const ModalOption& o, bool selected, const screen::Palette& p) {
  if (!selected) return term::Line(term::Span("   " + o.label, option_style(o, p)));
  std::string text = " › " + o.label;
  if (m.typing_feedback || !m.feedback.empty()) text += ", " + m.feedback;
  term::Line line(term::Span(std::move(text), p.style(Role::Text).reversed().bold()));
  if (m.typing_feedback && m.feedback.empty()) line.push(term::Span("<type note>", p.style(Role::Inactive)));
  return line;
}

void options_block(const PermissionModal& m, std::vector<term::Line>& lines, const screen::Palette& p) {
  for (std::size_t i = 0; i < m.options.size(); ++i) lines.push_back(option_row(m, m.options[i], i == m.selected, p));
  if (m.options.empty()) lines.push_back(body_line("(no permission options)"));
  lines.emplace_back("");
  lines.push_back(body_line(kModalKeysHint, p.style(Role::Inactive)));
}

}  // namespace

std::vector<term::Line> permission_modal_lines(const PermissionModal& m, std::uint16_t width, std::uint16_t rows,
                                               const screen::Palette& p) {
  if (m.kind == ModalKind::Questions) return question_form_lines(m, width, p);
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
      const bool taller = plan.size() + options + 7 > rows;
      lines.push_back(body_line(taller ? "Would you like to proceed?  (PgUp/PgDn · j/k scroll plan)"
                                       : "Would you like to proceed?",
                                muted));
      lines.emplace_back("");
      break;
    }
    case ModalKind::WorkflowReview: {
      // What the script will do; past what fits, the rest is counted.
      lines.push_back(body_line("Workflow review:", p.style(Role::Accent).bold()));
      const std::string shown = m.review_text.empty() ? m.message.value_or("") : m.review_text;
      const auto review = text_lines(shown);
      for (std::size_t i = 0; i < review.size() && i < kShownReviewLines; ++i) lines.push_back(body_line(review[i]));
      if (review.size() > kShownReviewLines)
        lines.push_back(body_line("… +" + std::to_string(review.size() - kShownReviewLines) + " more lines", muted));
      lines.emplace_back("");
      break;
    }
    default:
      // One row, whatever the message holds: its arguments were escaped when the modal was built.
      lines.push_back(body_line(m.message.value_or("")));
      lines.emplace_back("");
      break;
  }
  options_block(m, lines, p);
  return lines;
}

}  // namespace tavik::tui::input
