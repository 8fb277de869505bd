/*
 * Answers the screen's questions about transcript rows from a borrowed `TranscriptState` and turns
 * a request for a window of rows into one call of the slice renderer. Drawing and measuring take
 * the same path, told apart by whether a buffer is given.
 */
#include "tui/render/transcript_view_adapter.hpp"

#include <algorithm>

namespace tavik::tui {

screen::RowIdentity TranscriptStateView::row_identity(std::size_t index) const {
  if (index >= state_.entries.size()) return {false, ""};
  if (const std::string* id = state_.entries[index].uuid()) return {true, *id};
  // A row of an unknown kind keeps nothing, so every such row reads alike; its position tells
  // them apart for as long as the rows before it stay.
  return {false, "unknown row " + std::to_string(index)};
}

screen::TranscriptDrawn TranscriptStateView::render(term::Buffer* buffer, term::Rect area,
                                                    const screen::TranscriptRender& request) {
  const std::size_t n = state_.entries.size();
  // Clamping keeps the subspans below in range: with 5 entries, a request for rows 7 to 9 becomes
  // the empty window 5 to 5.
  const std::size_t first = std::min(request.first_row, n);
  const std::size_t end = std::max(first, std::min(request.end_row, n));
  // `entry_revisions` must run parallel to `entries`, as both are cut at the same place. The
  // state's revision stands for the whole list, so a partial window passes 0 instead.
  TranscriptSlice slice{std::span<const Message>(state_.entries).subspan(first, end - first),
                        std::span<const std::uint64_t>(state_.entry_revisions).subspan(first, end - first),
                        request.include_live ? &state_.segments : nullptr,
                        first == 0 && end == n ? state_.revision : 0};
  TranscriptRenderOptions options = options_;
  options.content_above = options.content_above || request.rows_precede;
  term::Buffer none;
  term::Buffer& buf = buffer ? *buffer : none;
  const term::Rect drawn_area = buffer ? area : term::Rect{area.x, area.y, area.width, 0};
  TranscriptRenderResult r =
      transcript::render_transcript_slice(slice, drawn_area, buf, styles_, request.scroll, verbose_,
                                          request.modal_height, false, 0, cache_, turn_running_, options);
  return {r.total_rows, term::sat_sub(r.next_row, area.y), r.extra_rows_skipped};
}

}  // namespace tavik::tui
