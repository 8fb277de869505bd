/*
 * Handles the keys of a two-option question about replacing a goal and draws it.
 * handle_replace_goal_key changes nothing but the highlight and returns the answer, so closing the
 * dialog and replacing the goal are left to its caller. render_replace_goal computes the box
 * afresh from the area on each call and highlights the option that cancel_selected names.
 */
#include "tui/input/replace_goal_dialog.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "tui/render/dialog_palette.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {

ReplaceGoalKey handle_replace_goal_key(ReplaceGoalDialog& d, const term::KeyEvent& key) {
  using term::KeyCode;
  // Key releases are swallowed, so one stroke does not switch the highlight twice.
  if (!key.is_press_or_repeat()) return ReplaceGoalKey::Handled;
  switch (key.code) {
    case KeyCode::Left:
    case KeyCode::Right:
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::Tab:
    case KeyCode::BackTab:
      // With two options, a step in either direction lands on the other one, so all these keys
      // share one toggle.
      d.cancel_selected = !d.cancel_selected;
      return ReplaceGoalKey::Handled;
    case KeyCode::Enter:
      return d.cancel_selected ? ReplaceGoalKey::Cancel : ReplaceGoalKey::Replace;
    case KeyCode::Esc:
      return ReplaceGoalKey::Cancel;
    default:
      return ReplaceGoalKey::Handled;
  }
}

term::Rect replace_goal_box(term::Rect area) {
  // The minimum is applied before the cap, so the area has the last word: a height of 10 gives 4,
  // raised to 8, while a height of 6 gives 2, raised to 8 and then cut to 6.
  const std::uint16_t h = std::min<std::uint16_t>(std::max<std::uint16_t>(area.height * 42 / 100, 8), area.height);
  const std::uint16_t w = std::min<std::uint16_t>(std::max<std::uint16_t>(area.width * 72 / 100, 20), area.width);
  // An odd remainder goes to the right and bottom: a width of 100 gives a box of 72 with 14
  // columns on each side, a width of 101 one with 14 and 15.
  return term::Rect{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                    static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

void render_replace_goal(const ReplaceGoalDialog& d, term::Buffer& buf, term::Rect area) {
  if (area.is_empty()) return;
  const dialog_palette::DialogColors c = dialog_palette::current();
  const term::Rect box = replace_goal_box(area);
  buf.reset_area(box);
  term::Block frame = term::Block::bordered()
                          .border_style(term::fg(c.highlight))
                          .title(term::Line(term::Span(" Replace goal? ", term::fg(c.text).bold())));
  frame.render(box, buf);
  const term::Rect inner = frame.inner(box);
  if (inner.is_empty()) return;
  // The goal shares its line with the label, inside the border: its budget is what the label
  // leaves of the inner width, so that a cut goal ends with a visible "…" rather than running into
  // the border (a budget of the box's width less 6 would leave the "…" past it).
  constexpr std::string_view kLabel = "New goal: ";
  const std::size_t label_width = text::display_width(kLabel);
  // The comparison keeps the unsigned subtraction from wrapping in a very narrow box. An inner
  // width of 48 leaves 38 columns after the 10 of the label.
  const std::size_t budget = inner.width > label_width ? inner.width - label_width : 0;
  std::string goal = d.new_goal;
  if (text::display_width(goal) > budget) goal = screen::text_width::truncate_end(goal, budget);
  auto option = [&](std::string_view label, bool highlighted, term::Color idle) {
    // Marker and blank prefix are both two columns wide, so the labels stay in place when the
    // highlight moves.
    const std::string text = std::string(highlighted ? "\u203a " : "  ") + std::string(label);
    return term::Line(term::Span(text, highlighted ? term::fg(c.background).with_bg(c.text).bold() : term::fg(idle)));
  };
  term::Line goal_line;
  goal_line.push(term::Span(std::string(kLabel), term::fg(c.secondary)));
  goal_line.push(term::Span(goal, term::fg(c.text)));
  const std::vector<term::Line> lines{
      term::Line(term::Span("A completed or archived goal already exists in this session.", term::fg(c.text))),
      term::Line(),
      std::move(goal_line),
      term::Line(),
      option("Replace goal", !d.cancel_selected, c.success),
      option("Cancel", d.cancel_selected, c.warning),
      term::Line(),
      term::Line(term::Span("Enter: confirm \u00b7 \u2191/\u2193: choose \u00b7 Esc: cancel", term::fg(c.secondary))),
  };
  // A short box loses lines from the bottom, so the key hint goes before the two options do.
  for (std::size_t i = 0; i < lines.size() && i < inner.height; ++i)
    buf.set_line(inner.x, static_cast<std::uint16_t>(inner.y + i), lines[i], inner.width);
}

}  // namespace tavik::tui::input
