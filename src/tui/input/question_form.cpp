/*
 * Turns the current question of a PermissionModal into styled lines, without drawing them or
 * changing the modal. question_form_lines puts the rule from title_rule on top, then reads the
 * entry of questions at current_question for the options, the cursor, the picked options and the
 * typed text. The free-text row counts as one more row after the options, so the cursor runs from
 * 0 to the option count inclusive.
 */
#include "tui/input/question_form.hpp"

#include <algorithm>
#include <string>

#include "platform/text/text.hpp"

namespace tavik::tui::input {
namespace {

using screen::Role;

// A longer preview is cut after this many lines, with no mark that more follows.
constexpr std::size_t kPreviewLines = 8;

std::string_view key_hint(bool multi, bool last) {
  if (multi) {
    return last ? "Space: toggle · Enter: submit · type on Other · ↓: move · Esc: cancel"
                : "Space: toggle · Enter: next · type on Other · ↓: move · Esc: cancel";
  }
  return last ? "Enter: submit answer · type on Other · Esc: cancel" : "Enter: select and next · type on Other · Esc: cancel";
}

}  // namespace

namespace {

Role tone_role(permissions::TitleTone tone) {
  switch (tone) {
    case permissions::TitleTone::Permission:
      return Role::Accent;  // the theme's permission blue
    case permissions::TitleTone::Success:
      return Role::Success;
    case permissions::TitleTone::Warning:
      return Role::Warning;
    case permissions::TitleTone::Error:
      return Role::Error;
  }
  // A tone without a case above is drawn like a permission.
  return Role::Accent;
}

}  // namespace

permissions::ModalTitle modal_title(const PermissionModal& m) {
  // A teammate's calls run in its own conversation, which the lead's transcript does not show:
  // without its name after the title the person would approve a call without knowing which
  // teammate makes it, nor in what work.
  return permissions::permission_modal::title_line(m.title, std::nullopt, std::nullopt, m.asking_agent);
}

term::Line title_rule(const permissions::ModalTitle& title, std::uint16_t width, const screen::Palette& p) {
  const term::Style tone = p.style(tone_role(title.tone));
  const std::string label = " " + title.text + " ";
  term::Line line(std::vector<term::Span>{term::Span("─", tone), term::Span(label, term::Style(tone).bold())});
  // The added 1 is the "─" before the label. With the title "Edit" the label takes 6 columns, so 7
  // are used, and at width 20 the loop below adds 13 more.
  std::size_t used = text::display_width(label) + 1;
  if (title.suffix) {
    const std::string suffix = *title.suffix + " ";
    line.push(term::Span(suffix, tone));
    used += text::display_width(suffix);
  }
  // A title that already fills the width gets no trailing rule; it is not cut here.
  if (width > used) {
    std::string rest;
    for (std::size_t i = used; i < width; ++i) rest += "─";
    line.push(term::Span(std::move(rest), tone));
  }
  return line;
}

std::vector<term::Line> question_form_lines(const PermissionModal& m, std::uint16_t width, const screen::Palette& p) {
  std::vector<term::Line> lines;
  lines.emplace_back("");
  lines.push_back(title_rule(modal_title(m), width, p));
  // Must come before the indexing below; it also covers an empty question list.
  if (m.current_question >= m.questions.size()) return lines;
  const term::Style muted = p.style(Role::Inactive);
  const term::Style chosen_row = p.style(Role::InverseText).with_bg(p.color(Role::Text)).bold();
  const term::Style other_row = p.style(Role::Success);
  const QuestionProgress& q = m.questions[m.current_question];
  const std::size_t n = q.question.options.size();
  // Row n is the free-text row, so a cursor beyond it is drawn there.
  const std::size_t cursor = std::min(q.chosen, n);
  const bool multi = q.question.multi_select;
  if (m.questions.size() >= 2) {
    lines.push_back(term::Line(std::vector<term::Span>{
        term::Span(" "),
        term::Span("[" + std::to_string(m.current_question + 1) + "/" + std::to_string(m.questions.size()) + "] ", muted),
        term::Span(q.question.header, term::Style().bold())}));
  }
  lines.emplace_back(" " + q.question.question);
  lines.emplace_back("");
  // Both prefixes are three columns wide, so the labels do not shift as the cursor moves.
  auto prefix = [&](std::size_t row) { return std::string(row == cursor ? " › " : "   "); };
  for (std::size_t i = 0; i < n; ++i) {
    // The marker follows the picked options and the highlight follows the cursor, so a row can
    // have either without the other.
    const bool picked = std::find(q.chosen_options.begin(), q.chosen_options.end(), i) != q.chosen_options.end();
    const std::string marker = multi ? (picked ? "[x]" : "[ ]") : (picked ? "(●)" : "( )");
    lines.push_back(term::Line::styled(prefix(i) + marker + " " + q.question.options[i].label,
                                       i == cursor ? chosen_row : other_row));
    if (!q.question.options[i].description.empty())
      lines.push_back(term::Line(std::vector<term::Span>{term::Span("     "),
                                                         term::Span(q.question.options[i].description, muted)}));
  }
  lines.push_back(term::Line::styled(
      prefix(n) + "Other: " + (q.free_text.empty() ? std::string("<type answer>") : q.free_text),
      cursor == n ? chosen_row : other_row));
  // The preview belongs to the picked option, not to the row under the cursor. The index is
  // checked against n before it is used, since the list of picks is kept apart from the options.
  if (!multi && !q.chosen_options.empty() && q.chosen_options.front() < n) {
    if (const auto& preview = q.question.options[q.chosen_options.front()].preview) {
      lines.emplace_back("");
      lines.push_back(term::Line(std::vector<term::Span>{term::Span(" "), term::Span("Preview:", muted)}));
      const auto preview_lines = text::split_lines(*preview);
      for (std::size_t i = 0; i < preview_lines.size() && i < kPreviewLines; ++i)
        lines.emplace_back("   " + std::string(preview_lines[i]));
    }
  }
  lines.emplace_back("");
  // The last question's hint says Enter submits, an earlier one's that it moves on; a single
  // question counts as the last.
  const bool last = m.current_question + 1 >= m.questions.size();
  lines.push_back(term::Line(std::vector<term::Span>{term::Span(" "), term::Span(std::string(key_hint(multi, last)), muted)}));
  return lines;
}

}  // namespace tavik::tui::input
