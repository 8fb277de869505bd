#pragma once
// The terminal object: draws frames on a Backend by diffing each frame's cell buffer against the
// previous one, in a full-screen viewport (the whole screen, usually on the alternate screen) or
// an inline viewport (a band of rows at the bottom of the shell's normal screen, with finished
// lines inserted above it so that they scroll into the terminal's own scrollback, each once).
//
// Coordinates are absolute screen cells: the inline viewport's buffer area is {0, top row,
// width, height}. Every operation that writes flushes the back end before it returns; errors
// are the back end's I/O errors.
//
// Typical frame:
//   term.draw([&](Frame& f) { paragraph.render(f.area(), f.buffer()); f.set_cursor_position(p); });
// or the same step by step (autoresize, fill current_buffer(), flush, hide/show the cursor,
// swap_buffers) when the caller needs to act between the steps.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "term/backend.hpp"
#include "term/buffer.hpp"
#include "term/geometry.hpp"

namespace tavik::term {

struct Viewport {
  enum class Kind : std::uint8_t { Fullscreen, Inline };
  Kind kind = Kind::Fullscreen;
  std::uint16_t height = 0;  // rows of an inline viewport

  static Viewport fullscreen() { return {Kind::Fullscreen, 0}; }
  static Viewport inline_rows(std::uint16_t h) { return {Kind::Inline, h}; }
  bool is_inline() const { return kind == Kind::Inline; }
};

class Frame {
 public:
  Frame(Buffer& buffer, Rect area, std::uint64_t count) : buffer_(buffer), area_(area), count_(count) {}
  Rect area() const { return area_; }
  Buffer& buffer() { return buffer_; }
  std::uint64_t count() const { return count_; }
  // Where the cursor should stand (shown) after the frame; without a call it stays hidden.
  void set_cursor_position(Position p) { cursor_ = p; }
  const std::optional<Position>& cursor_position() const { return cursor_; }

 private:
  Buffer& buffer_;
  Rect area_;
  std::uint64_t count_;
  std::optional<Position> cursor_;
};

class Terminal {
 public:
  // Measures the screen; an inline viewport is placed at the cursor row (asking the back end
  // where the cursor is; at the bottom when it cannot tell), scrolling the screen up when the
  // rows below the cursor are too few. Draws nothing else.
  static Result<Terminal> create(Backend& backend, Viewport viewport);

  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) = delete;
  Terminal(const Terminal&) = delete;
  // Shows the cursor again when this terminal hid it (errors ignored).
  ~Terminal();

  Backend& backend() { return *backend_; }
  const Viewport& viewport() const { return viewport_; }
  Rect viewport_area() const { return viewport_area_; }
  Rect last_known_area() const { return last_known_area_; }
  std::optional<Position> last_known_cursor_position() const { return last_cursor_; }
  std::uint64_t frame_count() const { return frame_count_; }
  bool cursor_hidden() const { return cursor_hidden_; }

  // ---- Frames ------------------------------------------------------------------------------

  // autoresize, draw `render` into the current buffer, write the difference with the cursor
  // hidden, show the cursor at the frame's position (or leave it hidden), swap the buffers,
  // count the frame. One write and one flush of the back end per frame.
  Status draw(const std::function<void(Frame&)>& render);

  // A frame on the current buffer (for step-by-step drawing).
  Frame get_frame() { return Frame(current_buffer(), viewport_area_, frame_count_); }
  Buffer& current_buffer() { return buffers_[current_]; }
  Buffer& previous_buffer() { return buffers_[1 - current_]; }

  // Writes the cells that differ between the previous and the current buffer.
  Status flush();
  // Resets the previous buffer, makes it current and counts the frame.
  void swap_buffers();
  // Forgets what is on screen: the next flush writes every cell.
  void reset_buffers();

  // Bytes of the last flush (diff plus cursor and style commands), for measurements.
  std::size_t last_flush_bytes() const { return last_flush_bytes_; }

  // ---- Screen and viewport -----------------------------------------------------------------

  // Queries the screen size and, when it changed since the last look, resizes (below).
  Status autoresize();
  // Adopts a new screen area: full screen takes all of it; an inline viewport keeps its height
  // (at most the screen's), is placed again relative to the cursor (at the bottom when the back
  // end cannot tell), and is cleared. Both buffers are reset.
  Status resize(Rect screen);

  // Full screen: clears the whole screen. Inline: clears from the viewport's top row to the end
  // of the screen. Either way the next flush redraws every cell.
  Status clear();

  // Inline only: the viewport becomes `height` rows (at least 1, at most the screen). Growing
  // keeps the top row unless the bottom would leave the screen, in which case the screen is
  // scrolled up (the rows above go into the scrollback) so the viewport ends on the last row.
  // Shrinking keeps the top row and clears the rows given up. The viewport is cleared.
  Status set_viewport_height(std::uint16_t height);

  // Inline only: the viewport becomes `height` rows (no-op when not smaller).
  //  - keep_top: the top row stays; the rows given up at the bottom are cleared.
  //  - otherwise: up to `rows_to_commit` of the rows given up are taken from the top (the
  //    viewport moves down by that much) and reserved: the next insert_before fills them first,
  //    without scrolling, so no blank rows end up in the scrollback; the rest are given up at
  //    the bottom and cleared.
  Status shrink_viewport(std::uint16_t height, bool keep_top, std::uint16_t rows_to_commit);

  // Sets the viewport's rectangle directly (for a caller that re-places an inline viewport after
  // clearing the screen itself); resizes and resets both buffers; forgets reserved rows.
  void set_viewport_area(Rect area);
  void set_last_known_area(Rect area) { last_known_area_ = area; }
  // The inline placement the kit would choose now for a viewport of `height` rows: measures
  // the screen (recording it as the last known area), then places the viewport at the cursor
  // row (below it when the shell left text on that line), or at the bottom when the back end
  // cannot report the cursor. Writes line feeds when the screen must scroll to make room.
  // For a caller that cleared the screen itself: place_inline, then set_viewport_area.
  Result<Rect> place_inline(std::uint16_t height);

  // Inline only (no-op otherwise): draws `height` rows above the viewport. `draw_rows` fills a
  // buffer of {0, 0, viewport width, height}; its rows are written top to bottom, directly above
  // the viewport, scrolling the screen up as needed so that older rows move into the
  // terminal's scrollback. Each row reaches the scrollback exactly once. The viewport moves down
  // when there was room below it, and is cleared (the next frame redraws it whole).
  Status insert_before(std::uint16_t height, const std::function<void(Buffer&)>& draw_rows);

  // ---- Cursor ------------------------------------------------------------------------------

  Status hide_cursor();
  Status show_cursor();
  Status set_cursor_position(Position p);

  // ---- Synchronized output -----------------------------------------------------------------

  // CSI ? 2026 h / l: the terminal shows what lies between the two at once.
  Status begin_synchronized_update();
  Status end_synchronized_update();

 private:
  Terminal(Backend& backend, Viewport viewport, Rect screen, Rect viewport_area);

  Status write_and_flush(const std::string& bytes);
  void append_diff(std::string& out);
  // Scrolls the whole screen up by `n` rows (the top rows go into the scrollback).
  void append_scroll_up(std::string& out, std::uint16_t n);
  // Writes `rows` rows of `cells` (a buffer row-major slice) at screen row `y`.
  void append_rows(std::string& out, std::uint16_t y, std::uint16_t rows, const Buffer& buf, std::size_t first_row);

  Backend* backend_;
  Viewport viewport_;
  Buffer buffers_[2];
  int current_ = 0;
  bool cursor_hidden_ = false;
  Rect viewport_area_;
  Rect last_known_area_;
  std::optional<Position> last_cursor_;
  std::uint64_t frame_count_ = 0;
  std::uint16_t reserved_rows_ = 0;  // blank rows directly above the inline viewport
  std::size_t last_flush_bytes_ = 0;
  std::string scratch_;
};

}  // namespace tavik::term
