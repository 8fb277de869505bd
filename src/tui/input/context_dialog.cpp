/*
 * Holds a report as lines and scrolls it by drawn rows. Each draw wraps the lines to the box, then
 * stores the body height and the row count in the dialog; the key handler reads that count to
 * bound the offset, so keys act on the layout of the last draw. first_line_summary stands apart
 * and shares none of this state.
 */
#include "tui/input/context_dialog.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/paragraph.hpp"
#include "tui/render/dialog_palette.hpp"

namespace tavik::tui::input {

namespace {
constexpr std::size_t kSummaryChars = 160;
}  // namespace

ContextDialog open_context_dialog(std::string report) {
  ContextDialog d;
  d.report = std::move(report);
  // Splits the dialog's own copy, as the parameter has been moved from; each line is then stored
  // as a string of its own.
  for (std::string_view line : text::split_lines(d.report)) d.lines.emplace_back(line);
  // An empty report still gets one blank line, so the row count starts at 1.
  if (d.lines.empty()) d.lines.emplace_back();
  return d;
}

bool handle_context_key(ContextDialog& d, const term::KeyEvent& key, std::uint16_t page_height) {
  using term::KeyCode;
  if (!key.is_press_or_repeat()) return false;
  const std::size_t h = page_height;
  // A page keeps one row of the previous view in sight: a height of 20 moves by 19.
  const std::size_t step = h > 1 ? h - 1 : 1;
  // The bound counts the rows as drawn, not the report's lines: counted by lines, a report whose
  // long lines wrap could never be scrolled to its last rows, and those are its totals.
  const std::size_t rows = d.drawn_rows.value_or(d.lines.size());
  // The offset that puts the last row at the bottom: 50 rows at height 20 give 30, and a report
  // that fits gives 0.
  const std::size_t largest = rows > h ? rows - h : 0;
  switch (key.code) {
    case KeyCode::Up:
      if (d.offset > 0) --d.offset;
      break;
    case KeyCode::Down:
      d.offset = std::min(d.offset + 1, largest);
      break;
    case KeyCode::Home:
      d.offset = 0;
      break;
    case KeyCode::End:
      d.offset = largest;
      break;
    case KeyCode::PageUp:
      d.offset = d.offset > step ? d.offset - step : 0;
      break;
    case KeyCode::PageDown:
      d.offset = std::min(d.offset + step, largest);
      break;
    case KeyCode::Esc:
      return true;
    default:
      break;
  }
  return false;
}

void render_context_dialog(ContextDialog& d, term::Buffer& buf, term::Rect area) {
  if (area.is_empty()) return;
  const dialog_palette::DialogColors c = dialog_palette::current();
  buf.reset_area(area);
  term::Block frame = term::Block::bordered()
                          .border_style(term::fg(c.border))
                          .title(term::Line(term::Span(" Context Usage ", term::fg(c.text).bold())));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.width == 0 || inner.height == 0) return;
  // The last inner row is kept for the key hint, unless there is only one row, which the body then
  // takes.
  const std::uint16_t body_rows = inner.height > 1 ? inner.height - 1 : 1;
  const term::Rect body{inner.x, inner.y, inner.width, body_rows};
  d.viewport_height = std::max<std::uint16_t>(body_rows, 1);
  std::vector<term::Line> lines;
  lines.reserve(d.lines.size());
  for (const std::string& line : d.lines) lines.emplace_back(term::Span(line, term::fg(c.text)));
  term::Paragraph paragraph(term::Text(std::move(lines)));
  // Capped before the cast to 16 bits, as a larger offset would wrap round to a small one.
  paragraph.wrap().scroll(static_cast<std::uint16_t>(std::min<std::size_t>(d.offset, 0xFFFF)));
  d.drawn_rows = paragraph.line_count(body.width);
  paragraph.render(body, buf);
  if (inner.height > 1) {
    buf.set_line(
        inner.x, static_cast<std::uint16_t>(inner.y + inner.height - 1),
        term::Line(term::Span("Up/Down/PageUp/PageDown/Home/End scroll \u00b7 Esc close", term::fg(c.secondary))),
        inner.width);
  }
}

std::optional<std::string> first_line_summary(std::optional<std::string_view> input) {
  if (!input) return std::nullopt;
  for (std::string_view line : text::split_lines(text::trim(*input))) {
    const std::string_view t = text::trim(line);
    if (t.empty()) continue;
    // Length is counted in scalars, not bytes: 160 stay whole, while 161 become the first 160 plus
    // the dots.
    if (text::scalar_count(t) <= kSummaryChars) return std::string(t);
    return std::string(text::take_scalars(t, kSummaryChars)) + "...";
  }
  return std::nullopt;
}

}  // namespace tavik::tui::input
