#pragma once
// Transcript scroll state, its actions, mouse selection and the layout estimate used before a
// frame has recorded the real regions.
//
// The event loop owns one `ScrollState` and one `MouseSelection` (inside its App state) and
// hands them here on its own thread. The frame renderer writes `content_height`,
// `last_transcript_area` and, while following the bottom, `scroll_offset`; the actions below move
// the view and keep the unseen-entries marker: the first action that leaves the bottom records
// (`unseen_from`, `height_when_left`) once, and reaching the bottom again clears it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/geometry.hpp"
#include "term/input_event.hpp"

namespace tavik::tui::screen {

struct ScrollState {
  std::uint64_t scroll_offset = 0;   // first display row shown at the top of the transcript region
  bool follow_bottom = true;         // stick to the newest rows
  std::uint64_t content_height = 0;  // display rows of the whole transcript at the last draw
  std::optional<term::Rect> last_transcript_area;
  std::optional<std::uint64_t> unseen_from;       // finished entries when the view left the bottom
  std::optional<std::uint64_t> height_when_left;  // content_height at that moment
  std::uint64_t finished_entry_count = 0;         // refreshed by the event loop every pass
  bool returned_to_bottom = false;                // raised here, cleared by the event loop
  std::uint64_t previous_scroll_offset = 0;       // scroll offset seen by the previous frame
};

enum class ScrollAction : std::uint8_t { ScrollUp, ScrollDown, PageUp, PageDown, ScrollToTop, ScrollToBottom };

// A mouse selection over the transcript or the composer: anchored by a press, spanning while
// dragged, finished by the release (which asks the next frame to copy it).
// A transcript selection copies whole rows; rows that scroll out of view while it exists are kept
// (above and below, top to bottom), so the copy still holds them.
struct MouseSelection {
  std::optional<term::Position> anchor;
  std::optional<term::Position> end;
  bool dragging = false;
  bool in_composer = false;  // started inside the composer's text area
  bool copy_pending = false;
  std::vector<std::string> rows_above;
  std::vector<std::string> rows_below;
  // The transcript rows as the last frame drew them, read back when they scroll out.
  std::vector<std::string> last_frame_rows;
  // The screen row an end would have while scrolling has carried it out of the transcript area
  // (its position is then held at the area's edge); none while it is inside.
  std::optional<std::int32_t> anchor_row_outside;
  std::optional<std::int32_t> end_row_outside;

  void clear() {
    anchor.reset();
    end.reset();
    dragging = false;
    rows_above.clear();
    rows_below.clear();
    anchor_row_outside.reset();
    end_row_outside.reset();
  }
  bool has_range() const { return anchor && end; }
};

namespace layout_and_scroll {

// What the layout estimate needs besides the screen size: the task panel's and queued-prompt
// preview's rows (already counted by their owners; 0 when absent) and the composer text.
struct LayoutInputs {
  std::uint16_t task_panel_rows = 0;
  std::uint16_t queued_rows = 0;
  std::string_view composer_text;
  std::size_t cursor = 0;  // byte offset into composer_text
  bool background_tasks_open = false;
  bool teams_view_open = false;
  std::optional<term::Rect> recorded_composer_area;
};

// Display rows the composer text needs at `width` columns, counting a row of its own for a
// cursor that stands after a full last row.
std::uint64_t composer_row_count(std::string_view text, std::size_t cursor, unsigned width);

// The composer text as it is measured: a leading "!" (shell line) is left out and the cursor
// moves back with it.
std::string_view measured_composer_text(std::string_view text, std::size_t& cursor);

// The transcript region of the estimated layout of a width × height screen.
term::Rect compute_layout(const LayoutInputs& in, std::uint16_t width, std::uint16_t height);

// The composer's text area for mouse selection; all zero when there is none.
term::Rect composer_text_area(const LayoutInputs& in, std::uint16_t width, std::uint16_t height);

void apply_scroll_action(ScrollState& state, ScrollAction action, term::Rect transcript_area);

// Presses start a selection (composer area first), drags extend it, a release after a drag asks
// for a copy; the wheel scrolls one row per event.
void handle_mouse_event(ScrollState& state, MouseSelection& selection, const term::MouseEvent& event,
                        term::Rect transcript_area, term::Rect composer_area);

}  // namespace layout_and_scroll

// The bookkeeping of every pass, before the frame: the finished-entry count the next action
// records; a marker past the end of a transcript that became shorter (a rewind, a new session)
// is dropped; the height goes with a marker that was cleared; a return to the bottom is
// acknowledged.
void refresh_marker(ScrollState& state, std::uint64_t finished_entries);

// What a finished entry counts as when the replies that came in below the marker are counted.
enum class UnseenItem : std::uint8_t { Reply, EmptyReply, Other };

// The replies that arrived since the view left the bottom (`items` are the entries from the
// marker on): replies that follow each other count once, an empty reply counts for nothing and
// does not split them, and anything else ends a run. At least 1 when the marker stands before the
// end; nothing when it is absent or at the end.
std::optional<std::uint64_t> unseen_replies(const std::vector<UnseenItem>& items);

// "[" + eight cells with `glyph` at position (elapsed_ms / 200) mod 8 + "] ": 11 characters.
std::string progress_dots(std::uint64_t elapsed_ms, char glyph);

}  // namespace tavik::tui::screen
