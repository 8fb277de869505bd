/*
 * Rebuilds the terminal's contents after a width change by clearing screen and scrollback and
 * replaying banner and rows. The width stored in the commit cursor decides whether anything
 * happens, and replacing that cursor is what makes flush_inline_commits write the rows again. Any
 * terminal error ends the repaint at that step and goes to the caller.
 */
#include "tui/screen/inline_repaint.hpp"

#include <algorithm>
#include <limits>

namespace tavik::tui::screen {

Result<WidthChange> repaint_after_width_change(term::Terminal& terminal, TranscriptView& view,
                                               InlineCommitCursor& cursor, const BannerContext& banner,
                                               std::uint64_t max_rows) {
  Result<term::Size> size = terminal.backend().size();
  if (!size.ok()) return size.error();
  // Only the width is compared, since a change of height alone does not rewrap rows.
  if (!cursor.terminal_size || cursor.terminal_size->width == size->width) return WidthChange::None;
  const std::size_t finished = view.finished_count();
  if (finished > max_rows) {
    // Recording the new size makes the next call at this width return None, so the caller clears
    // its caches once per change.
    cursor.terminal_size = *size;
    return WidthChange::CacheCleared;
  }

  if (Status st = terminal.backend().write("\x1b[2J\x1b[3J\x1b[H"); !st.ok()) return st.error();
  if (Status st = terminal.backend().flush(); !st.ok()) return st.error();

  const std::uint16_t recorded = std::max<std::uint16_t>(cursor.applied_viewport_height, 1);
  if (terminal.viewport().is_inline()) {
    Result<term::Rect> area = terminal.place_inline(recorded);
    if (!area.ok()) return area.error();
    terminal.set_viewport_area(*area);
    terminal.set_last_known_area(term::Rect{0, 0, size->width, size->height});
  }

  // Dropping the keys and the committed count makes every finished row count as uncommitted; only
  // the two viewport heights carry over.
  InlineCommitCursor fresh;
  fresh.desired_viewport_height = cursor.desired_viewport_height;
  fresh.applied_viewport_height = cursor.applied_viewport_height;
  cursor = std::move(fresh);

  if (finished > 0) {
    // The banner goes first so that the replayed rows land below it.
    if (Status st = inline_banner::render_inline_banner(terminal, banner); !st.ok()) return st.error();
    if (Status st = terminal.set_viewport_height(recorded); !st.ok()) return st.error();
    cursor.applied_viewport_height = recorded;
    Status st =
        inline_commit_cursor::flush_inline_commits(terminal, view, cursor, std::numeric_limits<std::uint64_t>::max());
    if (!st.ok()) return st.error();
  } else {
    // With no rows to replay, the viewport takes what the banner leaves: 24 rows and a banner of 8
    // give 16.
    const std::uint16_t rest = std::max<std::uint16_t>(
        term::sat_sub(size->height, inline_banner::banner_height(size->width, size->height)), 1);
    if (Status st = terminal.set_viewport_height(rest); !st.ok()) return st.error();
    cursor.applied_viewport_height = rest;
    if (Status st = inline_banner::render_inline_banner(terminal, banner); !st.ok()) return st.error();
    // No flush runs in this branch to record the size, so it is stored here.
    cursor.terminal_size = *size;
  }
  return WidthChange::Repainted;
}

}  // namespace tavik::tui::screen
