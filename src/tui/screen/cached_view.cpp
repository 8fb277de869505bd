/*
 * Lays finished entries out through EntryRowCache and draws the part of the transcript inside the
 * scroll window. A render first sums the cached row counts to learn the total height, clamps the
 * requested scroll against it, then walks the entries again and paints those that overlap the
 * window. Live segments follow the finished entries and are laid out anew on each render that
 * includes them.
 */
#include "tui/screen/cached_view.hpp"

#include <algorithm>
#include <limits>

#include "term/paragraph.hpp"
#include "term/wrap.hpp"

namespace tavik::tui::screen {

namespace {

std::uint32_t wrapped_rows(const std::vector<term::Line>& lines, std::uint16_t width) {
  std::uint64_t rows = 0;
  for (const term::Line& l : lines) rows += term::wrapped_row_count(l, width);
  return rows > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : std::uint32_t(rows);
}

// Draws `lines` into rows [y, y + height) of `area`'s columns, skipping their first `skip` rows.
void draw_lines(term::Buffer& buf, const std::vector<term::Line>& lines, std::uint16_t x, std::uint16_t y,
                std::uint16_t width, std::uint16_t height, std::uint64_t skip) {
  if (height == 0 || width == 0) return;
  term::Paragraph(term::Text(lines))
      .wrap(true)
      .scroll(std::uint16_t(std::min<std::uint64_t>(skip, 0xFFFF)))
      .render(term::Rect{x, y, width, height}, buf);
}

}  // namespace

const EntryRowCache::Item& EntryRowCache::get(const TranscriptState& st, std::size_t index, std::uint16_t width,
                                              const EntryLines& lines) {
  // Growing to the full entry count at once keeps the returned reference valid across calls for
  // other indexes, until the entry list grows again.
  if (items_.size() < st.entries.size()) items_.resize(st.entries.size());
  Item& item = items_[index];
  const std::uint64_t revision = index < st.entry_revisions.size() ? st.entry_revisions[index] : 0;
  // Revision 0 marks an empty slot and also stands for an entry with no recorded revision, so such
  // entries are rebuilt on each call. When the width alone changed, the lines are kept and just
  // their wrapped rows are counted again.
  if (item.revision == 0 || item.revision != revision || revision == 0 || item.width != width) {
    if (item.revision != revision || item.revision == 0 || revision == 0) item.lines = lines(st.entries[index]);
    item.revision = revision;
    item.width = width;
    item.rows = wrapped_rows(item.lines, width);
    ++rebuilds_;
  }
  return item;
}

// The flag tells an id from joined line text. The text path calls the line builder directly and
// bypasses the cache.
RowIdentity CachedTranscriptView::row_identity(std::size_t index) const {
  const protocol::Message& entry = st_.entries[index];
  if (const std::string* id = entry_id(entry)) return {true, *id};
  // Rows of the unrecognised kind keep nothing: their lines are all there is to know them by.
  std::string text;
  for (const term::Line& l : entry_lines_(entry)) {
    for (const term::Span& s : l.spans) text += s.content;
    text += '\n';
  }
  return {false, text};
}

TranscriptDrawn CachedTranscriptView::render(term::Buffer* buffer, term::Rect area, const TranscriptRender& req) {
  const std::uint16_t width = std::max<std::uint16_t>(area.width, 1);
  const std::size_t n = st_.entries.size();
  const std::size_t end = std::min(req.end_row, n);
  const std::size_t first = std::min(req.first_row, end);

  std::uint64_t total = 0;
  for (std::size_t i = first; i < end; ++i) total += cache_.get(st_, i, width, entry_lines_).rows;
  std::vector<term::Line> live;
  std::uint32_t live_rows = 0;
  if (req.include_live && !st_.segments.empty() && live_lines_) {
    live = live_lines_(st_);
    live_rows = wrapped_rows(live, width);
  }
  total += live_rows;

  TranscriptDrawn drawn;
  drawn.total_rows = total;
  // Without a buffer the call only measures: total_rows is set and nothing is drawn.
  if (!buffer || area.height == 0) return drawn;

  const std::uint64_t avail = area.height > req.modal_height ? area.height - req.modal_height : 0;
  // With 50 rows in total, a height of 20 and a modal of 5, avail is 15 and max_offset 35, so a
  // scroll of 40 shows rows 35 to 49.
  const std::uint64_t max_offset = total > avail ? total - avail : 0;
  const std::uint64_t offset = std::min(req.scroll, max_offset);
  const std::uint64_t visible_end = std::min(total, offset + avail);

  // Walk the entries, drawing the ones that reach [offset, visible_end).
  std::uint64_t row = 0;
  std::uint16_t y = area.y;
  auto place = [&](const std::vector<term::Line>& lines, std::uint64_t rows) {
    const std::uint64_t from = row, to = row + rows;
    row = to;
    if (to <= offset || from >= visible_end) return;
    // For offset 35, an entry covering rows 30 to 39 gets skip 5 and shown 5.
    const std::uint64_t skip = offset > from ? offset - from : 0;
    const std::uint64_t shown = std::min(to, visible_end) - std::max(from, offset);
    draw_lines(*buffer, lines, area.x, y, area.width, std::uint16_t(shown), skip);
    y = std::uint16_t(y + shown);
  };
  for (std::size_t i = first; i < end && row < visible_end; ++i) {
    const EntryRowCache::Item& item = cache_.get(st_, i, width, entry_lines_);
    place(item.lines, item.rows);
  }
  if (row < visible_end) place(live, live_rows);
  drawn.end_row = std::uint16_t(y - area.y);
  return drawn;
}

}  // namespace tavik::tui::screen
