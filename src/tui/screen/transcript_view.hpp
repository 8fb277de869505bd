#pragma once
// What the screen needs of the transcript, and nothing more: how many finished rows there are,
// which row is which, a revision counter that moves whenever a row is appended or replaced, and
// a renderer that draws (or only measures) a range of finished rows with or without the live
// segments of a running turn.
//
// The transcript's owner implements this over its state and its per-item render cache, so a
// frame over a long transcript costs only what changed. The screen never holds on to a view
// across frames.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "term/buffer.hpp"
#include "term/geometry.hpp"

namespace tavik::tui::screen {

// The identity of one finished row: rows with an id are known by it; rows without one (an
// unknown kind) by their debug text, which must stay stable for an unchanged row.
struct RowIdentity {
  bool has_id = true;
  std::string text;  // the id, or the debug text
};

struct TranscriptRender {
  static constexpr std::uint64_t kBottom = std::numeric_limits<std::uint64_t>::max();

  std::size_t first_row = 0;                                      // finished rows [first_row, end_row)
  std::size_t end_row = std::numeric_limits<std::size_t>::max();  // clamped to the row count
  bool include_live = true;                                       // draw the live segments after them
  std::uint64_t scroll = kBottom;                                 // first display row shown, or the bottom
  std::uint16_t modal_height = 0;                                 // rows kept free below the content
  std::uint16_t row_budget = 0;                                   // 0: none
  bool rows_precede = false;                                      // committed rows come before this range
  std::uint64_t turn_elapsed_ms = 0;
};

struct TranscriptDrawn {
  std::uint64_t total_rows = 0;          // display rows of the whole content at the area's width
  std::uint16_t end_row = 0;             // rows from the area's top to just below the drawn content
  std::uint64_t modal_rows_skipped = 0;  // rows kept free below the content that lie above the area
};

class TranscriptView {
 public:
  virtual ~TranscriptView() = default;

  virtual std::size_t finished_count() const = 0;
  virtual std::size_t live_segment_count() const = 0;
  virtual std::uint64_t revision() const = 0;
  virtual RowIdentity row_identity(std::size_t index) const = 0;

  // Draws into `buffer` within `area`; with a null buffer (or an area of height 0) only measures
  // at the area's width.
  virtual TranscriptDrawn render(term::Buffer* buffer, term::Rect area, const TranscriptRender& request) = 0;
};

}  // namespace tavik::tui::screen
