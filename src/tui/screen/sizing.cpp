/*
 * Works out rectangles and row counts for dialogs, the composer and the inline viewport. The
 * dialog rectangles build on one another: the help overlay is the resume dialog's rectangle over a
 * shorter frame, and that one starts from the centred rectangle. inline_viewport_height measures
 * the live transcript through the view, adds the composer and the chrome around it, and bounds the
 * sum by the terminal's rows.
 */
#include "tui/screen/sizing.hpp"

#include <algorithm>

#include "term/layout.hpp"
#include "tui/screen/scroll.hpp"

namespace tavik::tui::screen::landing {

namespace {

using term::sat_add;
using term::sat_sub;

// Saturates instead of wrapping; a plain cast would turn 65536 rows into 0.
std::uint16_t clamp16(std::uint64_t v) { return v > 0xFFFF ? std::uint16_t(0xFFFF) : std::uint16_t(v); }

}  // namespace

term::Rect centered_rect(term::Rect area) {
  using term::Constraint;
  term::Rect middle =
      term::Layout::vertical({Constraint::percentage(15), Constraint::percentage(70), Constraint::percentage(15)})
          .split(area)[1];
  return term::Layout::horizontal({Constraint::percentage(5), Constraint::percentage(90), Constraint::percentage(5)})
      .split(middle)[1];
}

term::Rect resume_dialog_area(term::Rect frame) {
  term::Rect d = centered_rect(frame);
  // The 30-row minimum yields to the frame less two rows, and the result is at least 1. A 40-row
  // frame gives 30 rows, a 24-row frame 22.
  std::uint16_t h = std::min<std::uint16_t>(std::max<std::uint16_t>(d.height, 30),
                                            std::max<std::uint16_t>(sat_sub(frame.height, 2), 1));
  // Keeps the bottom edge inside the frame: 22 rows in a 24-row frame start no lower than row 2.
  std::uint16_t top = std::min<std::uint16_t>(d.y, sat_add(frame.y, sat_sub(frame.height, h)));
  return {d.x, top, d.width, h};
}

term::Rect help_overlay_area(term::Rect frame, std::uint16_t footer_rows) {
  const term::Rect above{frame.x, frame.y, frame.width, sat_sub(frame.height, footer_rows)};
  // resume_dialog_area returns at least one row even for an empty frame, which here would land on
  // the footer.
  if (above.height == 0) return above;
  return resume_dialog_area(above);
}

std::uint16_t composer_box_rows(const ComposerText& composer, std::uint16_t width, std::uint16_t cap) {
  // A copy, because measured_composer_text moves the cursor back when it leaves out a leading "!".
  std::size_t cursor = composer.cursor;
  std::string_view textv = layout_and_scroll::measured_composer_text(composer.text, cursor);
  std::uint64_t rows = layout_and_scroll::composer_row_count(textv, cursor, sat_sub(width, 4));
  std::uint16_t wanted = clamp16(std::max<std::uint64_t>(rows + 2, 3));
  return std::min(wanted, cap);
}

std::uint16_t composer_height(const ComposerText& composer, const Overlays& overlays, std::uint16_t width,
                              std::uint16_t height) {
  // A third of the screen, but no less than 3 rows where the screen has them: 24 rows give 8, 6
  // give 3, 2 give 2.
  std::uint16_t cap =
      std::min<std::uint16_t>(height, std::max<std::uint16_t>(std::min<std::uint16_t>(height, 3), height / 3));
  std::uint16_t c = composer_box_rows(composer, width, cap);
  std::uint16_t below = height == 1 ? 1 : sat_sub(height, 1);
  // An open dialog is drawn in these rows, and six rows cannot show what the dialogs need to be
  // used: a search's list box covered its filter line, the replace-goal question and rewind's
  // confirmation lost the choices Enter applies, and the agents manager every row below its
  // second. Resume's thirty rows leave room for each of them.
  if (overlays.resume || overlays.dialog_raising_composer())
    return std::min<std::uint16_t>(below, std::max<std::uint16_t>(c, 30));
  return c;
}

std::uint16_t inline_viewport_height(TranscriptView& view, const InlineChrome& chrome, const InlineSizing& sizing) {
  const Overlays& ov = chrome.overlays;
  const std::uint16_t rows_floor = std::max<std::uint16_t>(sizing.rows, 1);
  // Without a width nothing can be measured, so the last height is kept, held between 1 and the
  // terminal's rows.
  if (sizing.width == 0) return std::min<std::uint16_t>(rows_floor, std::max<std::uint16_t>(sizing.previous_height, 1));
  if (ov.agent_view || ov.background_tasks) return rows_floor;

  const std::uint16_t modal = ov.permission_modal.value_or(0);

  // The live tail: finished entries not yet committed, plus the live segments.
  const std::size_t n = view.finished_count();
  // The committed count can exceed the finished entries, so it is capped to keep first_row from
  // passing the end.
  const std::size_t k = std::size_t(std::min<std::uint64_t>(sizing.committed_count, n));
  TranscriptRender req;
  req.first_row = k;
  req.include_live = true;
  req.modal_height = modal;
  req.row_budget = std::max<std::uint16_t>(sat_sub(sizing.rows, 8), 5);
  req.rows_precede = k > 0 && n > k;
  req.turn_elapsed_ms = sizing.turn_elapsed_ms;
  // A measuring pass: there is no buffer and the rectangle has no height, as only total_rows is
  // wanted.
  std::uint64_t measured = view.render(nullptr, term::Rect{0, 0, sizing.width, 0}, req).total_rows;
  std::uint16_t live = clamp16(measured);

  const bool something_live = chrome.turn_in_flight || view.live_segment_count() > 0 || ov.modal_open();
  // All finished entries are committed but something is still live, so the tail gets one extra
  // row, unless it measures at most one row on a screen of fewer than 4.
  if (k == n && n > 0 && something_live) {
    if (measured > 1 || sizing.rows >= 4) live = sat_add(live, 1);
  }

  // A preview that is present with 0 lines still takes 1 row; an absent one takes none.
  const std::uint16_t queue = chrome.queued_preview_lines ? sat_add(*chrome.queued_preview_lines, 1) : 0;
  const bool overlay = ov.inline_overlay();

  std::uint16_t middle = 0;
  // While a modal is open, the composer and the panels are left out and only the queue counts
  // here.
  if (ov.modal_open()) {
    middle = queue;
  } else if (overlay) {
    middle = sat_add(composer_height(chrome.composer, ov, sizing.width, sizing.rows), queue);
  } else {
    std::uint16_t ultraplan = std::min<std::uint16_t>(chrome.ultraplan_rows, sizing.rows / 3);
    middle = sat_add(sat_add(chrome.task_panel_rows, ultraplan),
                     sat_add(composer_height(chrome.composer, ov, sizing.width, sizing.rows), queue));
  }
  const std::uint16_t fill = ov.settings ? sizing.rows : 0;
  std::uint16_t popups = 0;
  if (!overlay) {
    std::uint16_t mention = chrome.mention_candidates > 0 ? sat_add(chrome.mention_candidates, 2) : 0;
    // The larger popup counts, not the sum: 5 command rows and 4 candidates (6 rows) give 6.
    popups = std::max(chrome.command_popup_rows, mention);
  }
  const std::uint16_t content = std::max(fill, sat_add(middle, popups));

  std::uint16_t bottom = 0;
  if (ov.modal_open()) {
    bottom = live;
  } else if (!chrome.queued_preview_lines) {
    bottom = sat_add(sat_add(live, 1), chrome.agent_footer_rows);
  } else if (live > 0) {
    // With a queue preview the tail counts as at least 2 rows; with no live rows at all, bottom
    // stays 0 and the agent footer is not counted.
    bottom = sat_add(sat_add(std::max<std::uint16_t>(live, 2), 1), chrome.agent_footer_rows);
  }

  std::uint16_t total = sat_add(content, bottom);
  if (popups > 0 || fill > 0 || overlay) {
    total = std::max<std::uint16_t>(total, 1);
  } else {
    // An idle 24-row screen with a one-row prompt and no live rows: composer 3, bottom 1, plus
    // this row makes 5.
    total = sat_add(total, 1);
  }
  return std::min(rows_floor, total);
}

}  // namespace tavik::tui::screen::landing
