/*
 * Copies finished transcript rows into the terminal's scrollback, keeping a cursor of what has
 * already gone there. A flush plans the next batch by comparing stored row keys with the view,
 * measures it, paints it into a scratch buffer, inserts that above the viewport and then records
 * the new keys. Planning already trims the cursor, so the recording step relies on having run
 * after it in the same flush.
 */
#include "tui/screen/inline_commit.hpp"

#include <algorithm>
#include <array>

#include "platform/log/log.hpp"
#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::screen::inline_commit_cursor {

namespace {

constexpr std::string_view kTarget = "inline_flush";


// Row counts above 65535 stick at that value instead of wrapping to a small height.
std::uint16_t clamp16(std::uint64_t v) { return v > 0xFFFF ? std::uint16_t(0xFFFF) : std::uint16_t(v); }

// Measuring and painting both build their request here, so they ask for the same half-open row
// range with the same flags.
TranscriptRender batch_request(std::size_t start, std::size_t end, std::size_t rows) {
  TranscriptRender req;
  req.first_row = start;
  req.end_row = end;
  req.include_live = false;
  req.scroll = TranscriptRender::kBottom;
  req.rows_precede = start > 0 && start < rows;
  return req;
}

}  // namespace

// The prefixes keep an id from ever matching a hashed text. Rows without an id are known by their
// text alone, so changing the text changes the key.
std::string row_key(const RowIdentity& row) {
  if (row.has_id) return "uuid:" + row.text;
  return "anon:" + text::sha256_hex(row.text);
}

std::optional<CommitBatch> plan_commit_batches(InlineCommitCursor& cursor, const TranscriptView& view,
                                               std::uint64_t limit) {
  const std::uint64_t n = view.finished_count();
  const std::uint64_t l = std::min(n, limit);
  const std::uint64_t revision = view.revision();
  // Nothing changed and nothing new is allowed through, so the key comparison, with its hashing,
  // is skipped. A transcript that has shrunk below the committed count must still go on to the
  // comparison.
  if (cursor.revision == revision && n >= cursor.committed && l <= cursor.committed) return std::nullopt;

  std::size_t p = 0;
  const std::size_t checked = std::min<std::size_t>(cursor.keys.size(), std::size_t(n));
  while (p < checked && cursor.keys[p] == row_key(view.row_identity(p))) ++p;
  // Keeps just the leading keys that still match. With five keys stored and row 3 changed, p stops
  // at 3, the last two keys are dropped, and a limit of 8 with eight finished rows gives the batch
  // 3 to 8. If the insert later fails, committed is still below the limit, so the next flush plans
  // the batch again despite the equal revision.
  cursor.keys.resize(p);
  cursor.committed = p;
  cursor.revision = revision;
  if (p < l) return CommitBatch{p, std::size_t(l)};
  return std::nullopt;
}

std::optional<CommitBatch> pending_range(const InlineCommitCursor& cursor, const TranscriptView& view,
                                         std::uint64_t limit) {
  // Planning trims the cursor it is given, so a mere query works on a copy. The terminal size is
  // left out because planning does not read it.
  InlineCommitCursor copy;
  copy.keys = cursor.keys;
  copy.committed = cursor.committed;
  copy.revision = cursor.revision;
  return plan_commit_batches(copy, view, limit);
}

std::uint16_t measure_batch_height(TranscriptView& view, std::size_t start, std::size_t end, std::uint16_t width) {
  if (width == 0 || start >= end) return 0;
  const std::size_t n = view.finished_count();
  start = std::min(start, n);
  end = std::min(end, n);
  if (start >= end) return 0;
  TranscriptDrawn drawn = view.render(nullptr, term::Rect{0, 0, width, 0}, batch_request(start, end, n));
  return clamp16(drawn.total_rows);
}

void mark_wide_char_tails(term::Buffer& buffer) {
  const term::Rect a = buffer.area();
  for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
    std::uint32_t span_end = a.x;
    for (std::uint16_t x = a.x; x < a.right(); ++x) {
      term::Cell& cell = buffer.at(x, y);
      // A blank inside the previous symbol's span is its tail: a two-column symbol at x 4 sets
      // span_end to 6, so a blank at 5 is marked. A non-blank cell there is measured as a symbol
      // of its own.
      if (x < span_end && cell.symbol == " ") {
        cell.skip = true;
        continue;
      }
      std::size_t w = text::display_width(cell.symbol);
      // A symbol of zero width still occupies its own cell.
      span_end = std::uint32_t(x) + std::max<std::size_t>(w, 1);
    }
  }
}

Status insert_rows_above(term::Terminal& terminal, const term::Buffer& rows) {
  const std::uint16_t width = rows.area().width;
  const std::uint16_t total = rows.area().height;
  std::uint16_t next = 0;
  while (next < total) {
    // Each pass inserts at most as many rows as lie above the viewport, read afresh because an
    // insert may move it. The minimum of 1 keeps the loop advancing when the viewport starts at
    // row 0.
    const std::uint16_t room = std::max<std::uint16_t>(terminal.viewport_area().y, 1);
    const std::uint16_t chunk = std::min<std::uint16_t>(std::uint16_t(total - next), room);
    Status st = terminal.insert_before(chunk, [&](term::Buffer& b) {
      const std::uint16_t w = std::min(width, b.area().width);
      for (std::uint16_t r = 0; r < chunk && r < b.area().height; ++r)
        for (std::uint16_t c = 0; c < w; ++c)
          b.at(std::uint16_t(b.area().x + c), std::uint16_t(b.area().y + r)) =
              rows.content()[std::size_t(next + r) * width + c];
    });
    if (!st.ok()) return st;
    next = std::uint16_t(next + chunk);
  }
  return terminal.backend().flush();
}

Status flush_inline_commits(term::Terminal& terminal, TranscriptView& view, InlineCommitCursor& cursor,
                            std::uint64_t pinned_live_prefix) {
  Result<term::Size> size = terminal.backend().size();
  if (!size.ok()) return size.error();
  cursor.terminal_size = *size;

  std::optional<CommitBatch> batch = plan_commit_batches(cursor, view, pinned_live_prefix);
  const std::size_t n = view.finished_count();
  const std::string total_rows = std::to_string(n);
  // Read after planning, so a trimmed cursor is logged with its reduced count.
  const std::string committed = std::to_string(cursor.committed);
  const std::string overlay = std::to_string(view.live_segment_count());
  const std::string pinned = std::to_string(pinned_live_prefix);
  if (!batch) {
    log::trace(kTarget, "flush_inline_commits: no batches (nothing to commit this frame)",
               {{"total_rows", total_rows},
                {"committed", committed},
                {"overlay_blocks", overlay},
                {"pinned_live_prefix", pinned}});
    return ok_status();
  }
  log::debug(kTarget, "flush_inline_commits: committing batches to scrollback",
             {{"total_rows", total_rows},
              {"committed_before", committed},
              {"batch_count", "1"},
              {"overlay_blocks", overlay},
              {"pinned_live_prefix", pinned}});

  const std::uint16_t measured = measure_batch_height(view, batch->start, batch->end, size->width);
  if (measured != 0) {
    std::uint16_t painted = 0;
    const std::uint16_t width = terminal.viewport_area().width;
    if (width != 0) {
      term::Buffer scratch(term::Rect{0, 0, width, measured});
      TranscriptDrawn drawn = view.render(&scratch, scratch.area(), batch_request(batch->start, batch->end, n));
      painted = drawn.end_row;
      mark_wide_char_tails(scratch);
      Status st = insert_rows_above(terminal, scratch);
      if (!st.ok()) return st;
    }
    if (painted != measured) {
      log::warn(kTarget,
                "inline commit batch: measured height differs from actual paint — trailing blank rows leak into "
                "scrollback",
                {{"start_row", std::to_string(batch->start)},
                 {"end_row", std::to_string(batch->end)},
                 {"measured", std::to_string(measured)},
                 {"painted", std::to_string(painted)}});
    }
  }
  // Reached only once the insert has succeeded, or when there was nothing to paint; a batch of
  // zero height is recorded too, so it is not planned again. Planning left exactly batch->start
  // keys, so appending here keeps the number of keys equal to committed.
  const std::size_t from = std::min(batch->start, n);
  const std::size_t to = std::min(batch->end, n);
  for (std::size_t i = from; i < to; ++i) cursor.keys.push_back(row_key(view.row_identity(i)));
  cursor.committed = to;
  cursor.revision = view.revision();
  return ok_status();
}

}  // namespace tavik::tui::screen::inline_commit_cursor
