/*
 * Turns scroll actions and mouse events into changes of the scroll and selection state, and
 * estimates where transcript and composer lie on the screen. The estimate wraps the composer text
 * to find its height, then splits the screen into regions that compute_layout and
 * composer_text_area pick by index. Wheel events go through apply_scroll_action, which also marks
 * where the reader left the bottom. refresh_marker later drops marks that no longer hold, so it
 * has to be given the current entry count.
 */
#include "tui/screen/scroll.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/text/text.hpp"
#include "term/layout.hpp"

namespace tavik::tui::screen {

namespace layout_and_scroll {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at the maximum; a wrapped sum would throw the offset back to the top.
std::uint64_t sat_add64(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

struct LineCount {
  std::uint64_t rows = 1;
  unsigned used = 0;
};

// Rows one line needs; stops before the character that begins at or after `stop` (byte offset
// into the line) when given.
LineCount count_line(std::string_view line, unsigned width, std::size_t stop = std::string_view::npos) {
  LineCount c;
  for (std::size_t pos = 0; pos < line.size();) {
    if (pos >= stop) break;
    text::DecodedScalar d = text::decode_at(line, pos);
    unsigned w = unsigned(std::max(0, text::scalar_width(d.scalar)));
    // A character that does not fit moves whole to the next row, so a wide one is never split.
    // Zero-width characters never start a row. A row filled exactly stays the last one until
    // another character follows: at width 4, "abcd" gives 1 row with 4 used and "abcde" gives 2
    // with 1 used.
    if (w > 0 && c.used + w > width) {
      ++c.rows;
      c.used = w;
    } else {
      c.used += w;
    }
    pos += d.length;
  }
  return c;
}

std::uint16_t clamp16(std::uint64_t v) { return v > 0xFFFF ? 0xFFFF : std::uint16_t(v); }

std::vector<term::Rect> estimate_regions(const LayoutInputs& in, std::uint16_t width, std::uint16_t height) {
  std::size_t cursor = in.cursor;
  std::string_view textv = measured_composer_text(in.composer_text, cursor);
  std::uint64_t rows = composer_row_count(textv, cursor, term::sat_sub(width, 4));
  // Two rows are added around the text, with a minimum of 3, but a third of the screen is the hard
  // cap. At height 30, 4 text rows give 6 and 12 give 10; at height 6 the cap wins over the
  // minimum and leaves 2.
  std::uint16_t composer = std::min<std::uint16_t>(height / 3, clamp16(std::max<std::uint64_t>(rows + 2, 3)));
  // Callers rely on this order: index 1 is the transcript, the one region that stretches, and
  // index 4 the composer.
  return term::Layout::vertical({term::Constraint::length(2), term::Constraint::min(1),
                                 term::Constraint::length(in.task_panel_rows), term::Constraint::length(in.queued_rows),
                                 term::Constraint::length(composer), term::Constraint::length(1)})
      .split(term::Rect{0, 0, width, height});
}

bool contains(term::Rect r, std::uint16_t column, std::uint16_t row) {
  return r.width != 0 && r.height != 0 && r.contains({column, row});
}

}  // namespace

// Leaves a leading '!' out of the measurement and moves the caller's cursor back one byte to
// match; a cursor at 0 stays there. The result points into the caller's text.
std::string_view measured_composer_text(std::string_view textv, std::size_t& cursor) {
  if (!textv.empty() && textv.front() == '!') {
    if (cursor > 0) --cursor;
    return textv.substr(1);
  }
  return textv;
}

std::uint64_t composer_row_count(std::string_view textv, std::size_t cursor, unsigned width) {
  if (textv.empty()) return 1;
  if (width == 0) width = 1;
  cursor = std::min(cursor, textv.size());
  std::uint64_t total = 0;
  std::optional<std::uint64_t> cursor_row;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = textv.find('\n', start);
    std::string_view line = textv.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    LineCount whole = count_line(line, width);
    // Both ends count, so a cursor on a newline belongs to the line before it, and the first match
    // is kept.
    if (!cursor_row && start <= cursor && cursor <= start + line.size()) {
      std::size_t offset = cursor - start;
      LineCount before = count_line(line, width, offset);
      std::uint64_t row = total + (before.rows - 1);
      // Behind a full last row the cursor stands on the next one: "abcd" at width 4 with the
      // cursor at 4 needs 2 rows, though the text fills 1.
      if (offset == line.size() && before.used >= width) ++row;
      cursor_row = row;
    }
    total += whole.rows;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::uint64_t need = cursor_row ? *cursor_row + 1 : 0;
  return std::max(total, need);
}

term::Rect compute_layout(const LayoutInputs& in, std::uint16_t width, std::uint16_t height) {
  return estimate_regions(in, width, height)[1];
}

term::Rect composer_text_area(const LayoutInputs& in, std::uint16_t width, std::uint16_t height) {
  // An empty rectangle fails the contains test, so no click lands in the composer while these
  // views are open.
  if (in.background_tasks_open || in.teams_view_open) return {};
  if (in.recorded_composer_area) return *in.recorded_composer_area;
  term::Rect r = estimate_regions(in, width, height)[4];
  // Three columns come off the left and one off the right, matching the width - 4 used to measure
  // the text: an 80-column composer at x = 0 gives x = 3 and 76 columns.
  return {term::sat_add(r.x, 3), term::sat_add(r.y, 1), term::sat_sub(r.width, 4), term::sat_sub(r.height, 2)};
}

void apply_scroll_action(ScrollState& s, ScrollAction action, term::Rect area) {
  const std::uint64_t page = std::max<std::uint64_t>(area.height, 1);
  // Largest offset that still fills the page: 100 rows of content in 20 give 80, and content
  // shorter than the page gives 0.
  const std::uint64_t max_offset = s.content_height > page ? s.content_height - page : 0;
  bool reached_bottom = false;
  switch (action) {
    case ScrollAction::ScrollUp:
      s.scroll_offset = s.scroll_offset > 0 ? s.scroll_offset - 1 : 0;
      // Following stops even if the offset was already 0, so new output does not pull the view
      // down.
      s.follow_bottom = false;
      break;
    case ScrollAction::ScrollDown: {
      std::uint64_t next = sat_add64(s.scroll_offset, 1);
      s.scroll_offset = std::min(next, max_offset);
      // Tested on the unclamped value: paging by 20 from 70 gives 90, which stops at 80 and counts
      // as the bottom.
      reached_bottom = next >= max_offset;
      break;
    }
    case ScrollAction::PageUp:
      s.scroll_offset = s.scroll_offset > page ? s.scroll_offset - page : 0;
      s.follow_bottom = false;
      break;
    case ScrollAction::PageDown: {
      std::uint64_t next = sat_add64(s.scroll_offset, page);
      s.scroll_offset = std::min(next, max_offset);
      reached_bottom = next >= max_offset;
      break;
    }
    case ScrollAction::ScrollToTop:
      s.scroll_offset = 0;
      s.follow_bottom = false;
      break;
    case ScrollAction::ScrollToBottom:
      s.scroll_offset = max_offset;
      reached_bottom = true;
      break;
  }
  if (reached_bottom) {
    // height_when_left stays set here; refresh_marker clears it once unseen_from is empty.
    s.follow_bottom = true;
    s.unseen_from.reset();
    s.returned_to_bottom = true;
  }
  // Compared as signed values, as the rest of the loop reads them.
  if (std::int64_t(s.scroll_offset) < std::int64_t(max_offset) && !s.height_when_left) {
    // Set on the first step away from the bottom only, so further scrolling does not move the
    // mark. The entry count is the one last passed to refresh_marker.
    s.height_when_left = s.content_height;
    s.unseen_from = s.finished_entry_count;
  }
}

}  // namespace layout_and_scroll

void refresh_marker(ScrollState& s, std::uint64_t finished_entries) {
  s.finished_entry_count = finished_entries;
  // A mark past the end of a shortened list means nothing any more: 12 with 9 entries left is
  // dropped. This must come before the next check, which clears the height along with it.
  if (s.unseen_from && *s.unseen_from > finished_entries) s.unseen_from.reset();
  if (!s.unseen_from) s.height_when_left.reset();
  s.returned_to_bottom = false;
}

std::optional<std::uint64_t> unseen_replies(const std::vector<UnseenItem>& items) {
  if (items.empty()) return std::nullopt;
  std::uint64_t runs = 0;
  bool in_run = false;
  for (UnseenItem item : items) {
    // An empty reply neither starts nor ends a run. Reply, empty, reply, other, reply counts as 2.
    if (item == UnseenItem::EmptyReply) continue;
    if (item == UnseenItem::Other) {
      in_run = false;
    } else if (!in_run) {
      ++runs;
      in_run = true;
    }
  }
  // Unseen items without a reply among them still report 1; only an empty list gives no value.
  return std::max<std::uint64_t>(runs, 1);
}

namespace layout_and_scroll {

void handle_mouse_event(ScrollState& state, MouseSelection& sel, const term::MouseEvent& ev, term::Rect transcript,
                        term::Rect composer) {
  using term::MouseButton;
  using term::MouseKind;
  switch (ev.kind) {
    case MouseKind::Down:
      sel.clear();
      if (ev.button != MouseButton::Left) {
        sel.in_composer = false;
        return;
      }
      // The composer is tested first, so it wins where the two areas overlap. A press outside both
      // starts no drag.
      if (contains(composer, ev.column, ev.row)) {
        sel.anchor = term::Position{ev.column, ev.row};
        sel.dragging = true;
        sel.in_composer = true;
      } else if (contains(transcript, ev.column, ev.row)) {
        sel.anchor = term::Position{ev.column, ev.row};
        sel.dragging = true;
        sel.in_composer = false;
      } else {
        sel.in_composer = false;
      }
      return;
    case MouseKind::Drag:
      if (ev.button != MouseButton::Left || !sel.dragging) return;
      // Movement within the pressed cell does not make a selection. Once an end exists, returning
      // to the anchor cell does update it.
      if (!sel.end && sel.anchor && *sel.anchor == term::Position{ev.column, ev.row}) return;
      sel.end = term::Position{ev.column, ev.row};
      sel.end_row_outside.reset();
      return;
    case MouseKind::Up:
      if (ev.button != MouseButton::Left) return;
      sel.dragging = false;
      // The copy is only requested here, by a flag set when has_range holds.
      if (sel.has_range()) sel.copy_pending = true;
      return;
    case MouseKind::ScrollDown:
      // The wheel scrolls the transcript wherever the pointer is; the area only supplies the page
      // height.
      apply_scroll_action(state, ScrollAction::ScrollDown, transcript);
      return;
    case MouseKind::ScrollUp:
      apply_scroll_action(state, ScrollAction::ScrollUp, transcript);
      return;
    case MouseKind::Moved:
    case MouseKind::ScrollLeft:
    case MouseKind::ScrollRight:
      return;
  }
}

}  // namespace layout_and_scroll

std::string progress_dots(std::uint64_t elapsed_ms, char glyph) {
  std::string out = "[        ] ";
  // Skips the opening bracket and moves one cell every 200 ms, starting over after 1600 ms: at
  // 1000 ms the glyph is at index 6.
  out[1 + std::size_t((elapsed_ms / 200) % 8)] = glyph;
  return out;
}

}  // namespace tavik::tui::screen
