/*
 * Turns key events into list movement or filter edits, and draws the frame and filter line around
 * a dialog's own body. The key handler changes the list and query in place and returns what
 * happened, so the caller knows whether to search again or handle the key itself. The drawing
 * function hands back the row rectangles the caller fills in.
 */
#include "tui/screen/filter_dialog.hpp"

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"

namespace tavik::tui::screen {

namespace {

// One body serves both list types, since it needs nothing from them but apply() with the focus
// actions.
template <class Map>
FilterKey filter_key(std::optional<Map>& list, std::string& query, const term::KeyEvent& key) {
  switch (key.code) {
    case term::KeyCode::Up:
      // A missing list still reports Moved, so the key counts as handled and does not fall through
      // to the dialog.
      if (list) list->apply(select_action::FocusPreviousOption{});
      return FilterKey::Moved;
    case term::KeyCode::Down:
      if (list) list->apply(select_action::FocusNextOption{});
      return FilterKey::Moved;
    case term::KeyCode::PageUp:
      if (list) list->apply(select_action::FocusPreviousPage{});
      return FilterKey::Moved;
    case term::KeyCode::PageDown:
      if (list) list->apply(select_action::FocusNextPage{});
      return FilterKey::Moved;
    // Backspace and Delete count as an edit even on an empty filter: a search dialog starts a
    // fresh search generation for them.
    case term::KeyCode::Backspace:
      // Cuts at a character boundary, so a multi-byte UTF-8 character goes as a whole.
      if (!query.empty()) query.erase(text::prev_char_boundary(query, query.size()));
      return FilterKey::QueryChanged;
    case term::KeyCode::Delete:
      query.clear();
      return FilterKey::QueryChanged;
    case term::KeyCode::Char:
      if (key.has(term::mods::kControl)) return FilterKey::Other;
      text::append_utf8(query, key.ch);
      return FilterKey::QueryChanged;
    default:
      return FilterKey::Other;
  }
}

}  // namespace

FilterKey apply_filter_key(std::optional<SelectList>& list, std::string& query, const term::KeyEvent& key) {
  return filter_key(list, query, key);
}

FilterKey apply_filter_key(std::optional<design_system::NumericOptionMap>& list, std::string& query,
                           const term::KeyEvent& key) {
  return filter_key(list, query, key);
}

std::optional<FilterDialogRows> draw_filter_dialog(term::Buffer& buf, term::Rect area, const Palette& p,
                                                   const FilterDialogLook& look, std::string_view query) {
  const term::Style text_style = p.style(Role::Text);
  const term::Style muted = p.style(Role::Inactive);
  // Old cells are wiped first, as the border and the filter line do not cover the whole area.
  buf.reset_area(area);
  term::Block frame = term::Block::bordered()
                          .border_style(p.style(Role::Subtle))
                          .title(term::Line(term::Span(" " + std::string(look.title) + " ", text_style.bold())));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.width == 0 || inner.height == 0) return std::nullopt;
  // The body takes what the two fixed rows leave: 10 inner rows split into 1, 8 and 1.
  const auto rows = term::Layout::vertical({term::Constraint::length(1), term::Constraint::min(look.body_min_rows),
                                            term::Constraint::length(1)})
                        .split(inner);
  term::Line input;
  input.push(term::Span(" " + std::string(look.label) + " ", muted));
  input.push(query.empty() ? term::Span(std::string(look.placeholder), muted) : term::Span(std::string(query), text_style));
  buf.set_line(rows[0].x, rows[0].y, input, rows[0].width);
  return FilterDialogRows{rows[0], rows[1], rows[2]};
}

term::Line key_hints(std::initializer_list<KeyHint> hints, const Palette& p) {
  const term::Style highlight = p.style(Role::Accent).bold();
  const term::Style muted = p.style(Role::Inactive);
  term::Line line;
  bool first = true;
  for (const KeyHint& h : hints) {
    // The separator belongs to the key's span and so takes the accent style. Enter/use and
    // Esc/close give the spans " Enter ", "use", " · Esc " and "close".
    line.push(term::Span((first ? " " : " · ") + std::string(h.key) + " ", highlight));
    line.push(term::Span(std::string(h.action), muted));
    first = false;
  }
  return line;
}

}  // namespace tavik::tui::screen
