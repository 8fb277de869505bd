/*
 * Draws the composer's text or placeholder into a box of the terminal buffer and reports the rows
 * used and the cursor's cell. Cursor and highlight positions are byte offsets into the whole text.
 * When there is text, render_prompt_input lays out the cursor's line first, then walks up and down
 * by line feeds, counting rows with wrap_line_with_cursor and styling the lines with styled_line.
 * The paragraph wraps those lines again, so its wrapping has to give the same row counts or the
 * scroll and cursor would be off.
 */
#include "promptinput/render_prompt_input.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/paragraph.hpp"
#include "term/wrap.hpp"

namespace tavik::promptinput {

namespace {

using term::Modifier;
using term::Style;

// The named style comes first because "warning" replaces the whole style; dim and reverse are
// added on top. Without a name only those modifiers apply.
Style highlight_style(const PromptHighlight& h, const PromptInputStyles& styles) {
  Style s;
  if (h.style_name) {
    if (*h.style_name == "suggestion") {
      s.set_fg(styles.accent);
      s.add_modifier(Modifier::Bold);
    } else if (*h.style_name == "warning") {
      s = styles.warning_text;
    } else {
      // Any other name is a colour in the theme's own notation; one that is none paints in the
      // terminal's default colour.
      s.set_fg(term::parse_color_spec(*h.style_name));
    }
  }
  if (h.dim) s.add_modifier(Modifier::Dim);
  if (h.reverse) s.add_modifier(Modifier::Reversed);
  return s;
}

// The highlights that stay visible: with the box focused, one the cursor stands in is dropped
// (so the text under the cursor reads plainly) unless it is dim.
std::vector<const PromptHighlight*> visible_highlights(const PromptInputView& view, std::size_t c) {
  std::vector<const PromptHighlight*> out;
  for (const auto& h : view.highlights) {
    // The end is exclusive: a highlight from 3 to 7 is dropped for a cursor at 3 to 6 and kept at
    // 7.
    if (view.focused && h.start <= c && c < h.end && !h.dim) continue;
    out.push_back(&h);
  }
  return out;
}

term::Line styled_line(std::size_t line_start, std::string_view line,
                       const std::vector<const PromptHighlight*>& highlights, const PromptInputStyles& styles) {
  std::vector<const PromptHighlight*> here;
  const std::size_t line_end = line_start + line.size();
  for (const PromptHighlight* h : highlights) {
    if (h->start < h->end && h->start < line_end && h->end > line_start) here.push_back(h);
  }
  if (here.empty()) return term::Line(term::Span(std::string(line)));
  // Later writes win below, so the highest priority shows where highlights overlap; among equals,
  // the one later in the view does.
  std::stable_sort(here.begin(), here.end(),
                   [](const PromptHighlight* a, const PromptHighlight* b) { return a->priority < b->priority; });
  // One style slot per byte, so a highlight costs its length and nothing is searched.
  std::vector<std::optional<Style>> slots(line.size());
  for (const PromptHighlight* h : here) {
    const Style s = highlight_style(*h, styles);
    // Clips to this line: a highlight from 8 to 12 on a line starting at 10 fills slots 0 and 1.
    const std::size_t from = std::max(h->start, line_start) - line_start;
    const std::size_t to = std::min(h->end, line_end) - line_start;
    for (std::size_t i = from; i < to; ++i) slots[i] = s;
  }
  std::vector<term::Span> spans;
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    // Runs break at character starts only, so a highlight edge inside a multi-byte character
    // cannot split it; the character takes the style of its first byte.
    const std::size_t next = text::next_char_boundary(line, i);
    if (i > run_start && slots[i] != slots[run_start]) {
      spans.emplace_back(std::string(line.substr(run_start, i - run_start)), slots[run_start].value_or(Style{}));
      run_start = i;
    }
    i = next;
  }
  if (run_start < line.size()) {
    spans.emplace_back(std::string(line.substr(run_start)), slots[run_start].value_or(Style{}));
  }
  return term::Line(std::move(spans));
}

std::uint16_t sat16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }

}  // namespace

// Takes one line without its line feed; the cursor is an offset into that line, not into the whole
// text.
WrappedLine wrap_line_with_cursor(std::string_view line, bool track_cursor, std::size_t cursor, std::uint16_t width) {
  const std::uint16_t w = std::max<std::uint16_t>(width, 1);
  cursor = text::floor_char_boundary(line, std::min(cursor, line.size()));
  // The text after the cursor is its own span: clusters never cross spans, so the first cluster
  // of that span is where the cursor stands.
  std::vector<term::Span> spans;
  spans.emplace_back(std::string(line.substr(0, track_cursor ? cursor : line.size())));
  if (track_cursor) spans.emplace_back(std::string(line.substr(cursor)));
  const term::LineClusters lc(spans);
  const auto rows = term::wrap_line(lc, w);
  WrappedLine out;
  out.rows = sat16(std::max<std::size_t>(rows.size(), 1));
  if (!track_cursor) return out;
  // Fallback when no cluster follows the cursor, as at the end of the line: the last row, at the
  // width summed below.
  std::size_t row = rows.empty() ? 0 : rows.size() - 1;
  std::size_t col = 0;
  bool found = false;
  for (std::size_t r = 0; r < rows.size() && !found; ++r) {
    std::size_t x = 0;
    for (std::uint32_t idx : rows[r]) {
      if (lc.clusters[idx].span == 1) {
        row = r;
        col = x;
        found = true;
        break;
      }
      x += lc.clusters[idx].width;
    }
  }
  if (!found && !rows.empty()) {
    for (std::uint32_t idx : rows.back()) col += lc.clusters[idx].width;
  }
  // A cursor after a full row moves to the start of the next: at width 10, the end of ten
  // single-width characters is row 1, column 0, although rows stays 1.
  if (col >= w) {
    col = 0;
    ++row;
  }
  out.cursor_col = sat16(col);
  out.cursor_row = sat16(row);
  return out;
}

std::uint16_t draw_single_line(const term::Line& line, term::Rect area, term::Buffer& buffer) {
  if (area.width == 0 || area.height == 0) return 0;
  buffer.set_line(area.x, area.y, line, area.width);
  return 1;
}

PromptInputResult render_prompt_input(const PromptInputView& view, std::size_t cursor, term::Rect area,
                                      term::Buffer& buffer, const PromptInputStyles& styles) {
  if (area.width == 0 || area.height == 0) return {};
  buffer.reset_area(area);
  const std::size_t c = view.cursor.value_or(cursor);

  if (view.text.empty()) {
    PromptInputResult result;
    if (view.focused) result.cursor = CursorCell{area.x, area.y};
    if (!view.placeholder) return result;
    const std::string& ph = *view.placeholder;
    Style reverse;
    reverse.add_modifier(Modifier::Reversed);
    Style secondary;
    secondary.set_fg(styles.secondary_text);
    term::Line line;
    if (!view.focused) {
      line = term::Line(term::Span(ph, secondary));
    } else if (ph.empty()) {
      line = term::Line(term::Span(" ", reverse));
    } else {
      // The first grapheme is reversed to stand in as the cursor; cutting by grapheme keeps a
      // letter and its combining marks together.
      const std::size_t first = text::grapheme_length_at(ph, 0);
      line = term::Line(
          std::vector<term::Span>{term::Span(ph.substr(0, first), reverse), term::Span(ph.substr(first), secondary)});
    }
    result.rows = draw_single_line(line, area, buffer);
    return result;
  }

  const auto highlights = visible_highlights(view, c);
  // Only the lines that can show are laid out: the cursor's line, the lines above it until the
  // rows above the cursor fill the box, and the lines below it until the box is full. A long
  // prompt then costs what the box shows, not its length.
  const std::string_view text = view.text;
  const std::size_t at = std::min(c, text.size());
  const std::size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t cursor_start = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t cursor_nl = text.find('\n', at);
  const std::size_t cursor_end = cursor_nl == std::string_view::npos ? text.size() : cursor_nl;
  const WrappedLine at_cursor =
      wrap_line_with_cursor(text.substr(cursor_start, cursor_end - cursor_start), true, at - cursor_start, area.width);

  struct Piece {
    std::size_t start, end;
  };
  std::vector<Piece> above;  // nearest first
  // Starts with the rows of the cursor's own line that lie above it; the loop stops once the
  // cursor would reach the bottom row.
  std::size_t rows_above = at_cursor.cursor_row;
  for (std::size_t end = cursor_start; end > 0 && rows_above + 1 < area.height;) {
    const std::size_t nl = end - 1;  // the line feed ending the line above
    const std::size_t prev = nl == 0 ? std::string_view::npos : text.rfind('\n', nl - 1);
    const std::size_t from = prev == std::string_view::npos ? 0 : prev + 1;
    rows_above += wrap_line_with_cursor(text.substr(from, nl - from), false, 0, area.width).rows;
    above.push_back({from, nl});
    end = from;
  }

  std::vector<term::Line> lines;
  for (auto it = above.rbegin(); it != above.rend(); ++it)
    lines.push_back(styled_line(it->start, text.substr(it->start, it->end - it->start), highlights, styles));
  lines.push_back(styled_line(cursor_start, text.substr(cursor_start, cursor_end - cursor_start), highlights, styles));
  const std::size_t cursor_row = rows_above;
  const std::size_t cursor_col = at_cursor.cursor_col;
  // Whole lines are collected, so the walk can overshoot: in a box of 3 rows, a one-row cursor
  // line below a line of 4 rows gives cursor_row 4 and scroll 2, which puts the cursor on the
  // bottom row.
  const std::size_t scroll = cursor_row >= area.height ? cursor_row - area.height + 1 : 0;
  // Rows of the lines above plus all rows of the cursor's line: 4 - 0 + 1 = 5 in that example,
  // which fills the box, so nothing below is laid out.
  std::size_t rows_before = rows_above - at_cursor.cursor_row + at_cursor.rows;
  for (std::size_t from = cursor_end; from < text.size() && rows_before < scroll + area.height;) {
    // Each pass starts on a line feed, so text that ends in one still gets its last, empty line.
    ++from;  // past the line feed
    const std::size_t nl = text.find('\n', from);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    rows_before += wrap_line_with_cursor(text.substr(from, end - from), false, 0, area.width).rows;
    lines.push_back(styled_line(from, text.substr(from, end - from), highlights, styles));
    from = end;
  }

  std::size_t total = rows_before;
  // After a full row the cursor can stand one row past the wrapped text; that row has to count as
  // visible.
  if (view.focused) total = std::max(total, cursor_row + 1);
  const std::size_t visible = std::min<std::size_t>(area.height, total > scroll ? total - scroll : 0);
  term::Paragraph(term::Text(std::move(lines)))
      .wrap(true)
      .scroll(sat16(scroll))
      .render(term::Rect{area.x, area.y, area.width, sat16(visible)}, buffer);

  PromptInputResult result;
  result.rows = sat16(visible);
  if (view.focused) {
    const std::size_t x = area.x + std::min<std::size_t>(cursor_col, area.width - 1);
    const std::size_t y = area.y + std::min<std::size_t>(cursor_row - scroll, visible > 0 ? visible - 1 : 0);
    result.cursor = CursorCell{sat16(x), sat16(y)};
  }
  return result;
}

}  // namespace tavik::promptinput
