/*
 * Places and paints the popups that belong to the composer. `draw_picker_box` chooses the
 * rectangle, clears it, draws its frame and returns the inner area, which either of the two row
 * painters can fill. Both painters put row `i` on line `i` of that area and stop at its height, so
 * they do no scrolling: the rows passed in must already start at the first one to show.
 * Coordinates are unsigned and 16 bits wide, hence the saturating sums and differences.
 */
#include "tui/runner/picker_popup.hpp"

#include <algorithm>
#include <string>

#include "platform/text/text.hpp"
#include "term/block.hpp"

namespace tavik::tui::runner {

std::optional<term::Rect> draw_picker_box(term::Buffer& buf, term::Rect a, term::Rect b, std::uint16_t rows,
                                          std::string_view title, const screen::Palette& p) {
  if (rows == 0 || b.width < 3 || b.height < 2) return std::nullopt;
  // `a` is the composer and `b` the frame. The box starts one column in from the composer but
  // never left of the frame, and `available` is what remains up to the frame's right edge.
  const std::uint16_t left = std::max<std::uint16_t>(term::sat_add(a.x, 1), b.x);
  const std::uint16_t available = term::sat_sub(term::sat_add(b.x, b.width), left);
  const std::uint16_t width = std::min<std::uint16_t>(a.width, available);
  if (width <= 2) return std::nullopt;
  const std::uint16_t above = term::sat_sub(a.y, b.y);
  const std::uint16_t below = term::sat_sub(term::sat_add(b.y, b.height), term::sat_add(a.y, a.height));
  // The two extra lines are the borders. In a 24-line frame at y 0, with a composer at y 20 that
  // is 3 lines high, 5 rows want 7 lines; `above` is 20 and `below` is 1, so the box gets its 7
  // lines and starts at y 13.
  const std::uint16_t wanted = std::min<std::uint16_t>(term::sat_add(rows, 2), b.height);
  const std::uint16_t height = std::min<std::uint16_t>(std::max(above, below), wanted);
  if (height <= 1) return std::nullopt;
  std::uint16_t y;
  // The box goes below only when there is more room there and it does not fit above. In the same
  // frame, a composer at y 2 has 2 lines above and 19 below, so the box starts under it at y 5; at
  // y 8 it stays above, although 13 lines are free below against 8.
  if (above < below && above < height) {
    y = std::min<std::uint16_t>(term::sat_sub(term::sat_add(b.y, b.height), height), term::sat_add(a.y, a.height));
  } else {
    y = std::max<std::uint16_t>(term::sat_sub(a.y, height), b.y);
  }
  const term::Rect r{left, y, std::min<std::uint16_t>(width, 60), height};
  // Without the reset, whatever was drawn here before would show through in cells the rows leave
  // unwritten.
  buf.reset_area(r);
  term::Block block = term::Block::bordered()
                          .border_type(term::BorderType::Plain)
                          .border_style(p.style(screen::Role::Subtle))
                          .title(term::Line(term::Span(std::string(title), term::Style().bold())));
  block.render(r, buf);
  return block.inner(r);
}

void draw_picker_rows(term::Buffer& buf, term::Rect inner, const std::vector<PickerPopupRow>& rows,
                      const screen::Palette& p, bool descriptions) {
  const std::uint16_t usable = term::sat_sub(inner.width, 2);
  std::size_t label_width = usable;
  if (descriptions) {
    // Status rows do not widen the column, but selectable rows past the end of the box do.
    label_width = 0;
    for (const auto& row : rows)
      if (row.selectable) label_width = std::max(label_width, text::display_width(row.label));
    // With 40 usable columns and a longest label of 30, labels are held to 20; the gap is then 22,
    // which leaves 18 columns for the description.
    label_width = std::min<std::size_t>(label_width, std::max<std::uint16_t>(usable / 2, 1));
  }
  for (std::size_t i = 0; i < rows.size() && i < inner.height; ++i) {
    const PickerPopupRow& r = rows[i];
    const std::uint16_t y = static_cast<std::uint16_t>(inner.y + i);
    const std::uint16_t x = term::sat_add(inner.x, 2);
    if (!r.selectable) {
      // A status row ("Indexing files…") is drawn as any unselected row is.
      buf.set_stringn(x, y, r.label, usable, term::Style());
      continue;
    }
    const term::Style style = r.selected ? p.style(screen::Role::Accent).bold() : term::Style();
    buf.set_stringn(inner.x, y, r.selected ? "▸ " : "  ", inner.width, style);
    buf.set_stringn(x, y, r.label, label_width, style);
    const std::uint16_t gap = static_cast<std::uint16_t>(label_width + 2);
    if (!descriptions || usable <= gap) continue;
    buf.set_stringn(term::sat_add(x, gap), y, r.description, usable - gap,
                    r.selected ? style : p.style(screen::Role::Inactive));
  }
}

namespace {

screen::Role kind_role(std::string_view kind) {
  if (kind == "skill") return screen::Role::Success;
  if (kind == "agent") return screen::Role::Warning;
  return screen::Role::Subtle;
}

}  // namespace

void draw_command_rows(term::Buffer& buf, term::Rect inner, std::uint16_t popup_width,
                       const std::vector<CommandPopupRow>& rows, const screen::Palette& p) {
  const std::uint16_t right = inner.right();
  for (std::size_t i = 0; i < rows.size() && i < inner.height; ++i) {
    const CommandPopupRow& row = rows[i];
    const auto y = static_cast<std::uint16_t>(inner.y + i);
    std::uint16_t x = inner.x;
    auto put = [&](std::string_view text, const term::Style& style) {
      // Without the test, `right - x` could become negative and turn into a huge width in the
      // cast.
      if (x < right) x = buf.set_stringn(x, y, text, static_cast<std::size_t>(right - x), style).x;
    };
    const term::Style chosen = row.selected ? p.style(screen::Role::Accent).bold() : term::Style();
    put(row.selected ? "▸ " : "  ", chosen);
    const std::string name = "/" + row.name;
    put(name, chosen);
    std::size_t used = name.size() + 3;
    if (row.kind.empty()) {
      put(" ", term::Style());
    } else {
      const std::string tag = "[" + row.kind + "]";
      put(" ", term::Style());
      put(tag, p.style(kind_role(row.kind)));
      put(" ", term::Style());
      used += tag.size() + 1;
    }
    // `room` counts scalars against the whole popup width, so it is only a first cut; `put` still
    // stops the text at the inner right edge, which also covers characters wider than one column.
    const std::size_t room = popup_width > used ? popup_width - used : 0;
    put(text::take_scalars(row.description, room), p.style(screen::Role::Inactive));
  }
}

}  // namespace tavik::tui::runner
