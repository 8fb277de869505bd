#pragma once
// Inline mode: finished transcript rows written once into the terminal's scrollback, above the
// live viewport.
//
// An `InlineCommitCursor` remembers the key of every row already written, in order, so a row is
// written exactly once although the row list is rebuilt, grows, is replaced in place or is
// shortened (a rewind). Rows that changed after they were written are not taken back out of the
// scrollback: the cursor forgets them and writes the rows from the first difference again,
// below what is already there.
//
// Typical frame (event loop thread):
//   auto written = inline_commit_cursor::flush_inline_commits(terminal, view, cursor, limit);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "term/buffer.hpp"
#include "term/terminal.hpp"
#include "tui/screen/transcript_view.hpp"

namespace tavik::tui::screen {

struct InlineCommitCursor {
  std::vector<std::string> keys;            // key of every committed row, in row order
  std::uint64_t committed = 0;              // leading rows already committed (== keys.size() after planning)
  std::uint64_t revision = 0;               // transcript revision seen at the last planning or commit
  std::optional<term::Size> terminal_size;  // read at the start of the last flush
  std::uint16_t desired_viewport_height = 0;
  std::uint16_t applied_viewport_height = 0;
};

// Half-open range [start, end) of finished rows committed together.
struct CommitBatch {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const CommitBatch&, const CommitBatch&) = default;
};

namespace inline_commit_cursor {

// "uuid:" + id for rows with an id; "anon:" + SHA-256 (lowercase hex) of the debug text for
// rows without one.
std::string row_key(const RowIdentity& row);

// At most one batch: the rows from the first one whose key no longer matches (or the first
// uncommitted one) up to min(row count, limit). The common case, nothing new, returns before any
// key is computed.
std::optional<CommitBatch> plan_commit_batches(InlineCommitCursor& cursor, const TranscriptView& view,
                                               std::uint64_t limit);

// The batch that flushing now would write, planned on a copy so `cursor` stays untouched.
std::optional<CommitBatch> pending_range(const InlineCommitCursor& cursor, const TranscriptView& view,
                                         std::uint64_t limit);

// Display rows of finished rows [start, end) at `width` columns (0 for an empty range or width),
// at most 65535.
std::uint16_t measure_batch_height(TranscriptView& view, std::size_t start, std::size_t end, std::uint16_t width);

// Marks as skipped the blank cells that stand in the right half of a wide character, so writing
// the buffer never overwrites that half.
void mark_wide_char_tails(term::Buffer& buffer);

// Inserts every row of `rows` (as wide as the viewport) above the inline viewport, in chunks no
// taller than the rows above the viewport (at least one), then flushes.
Status insert_rows_above(term::Terminal& terminal, const term::Buffer& rows);

// Writes the uncommitted finished rows below `pinned_live_prefix` into the scrollback and
// records them. On an I/O error the cursor keeps the state of the last completed batch.
Status flush_inline_commits(term::Terminal& terminal, TranscriptView& view, InlineCommitCursor& cursor,
                            std::uint64_t pinned_live_prefix);

}  // namespace inline_commit_cursor

}  // namespace tavik::tui::screen
