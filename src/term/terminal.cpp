#include "term/terminal.hpp"

#include <algorithm>
#include <utility>

#include "term/ansi.hpp"
#include "term/clusters.hpp"

namespace tavik::term {

using detail::append_move_to;
using detail::CellWriter;

namespace {
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kClearAll = "\x1b[2J";
constexpr std::string_view kClearBelow = "\x1b[J";
constexpr std::string_view kClearLine = "\x1b[2K";

// Erases the screen from row `y` down and leaves the cursor at the start of that row.
void append_clear_from(std::string& out, std::uint16_t y, std::uint16_t screen_height) {
  append_move_to(out, 0, y);
  // From the top-left corner, some terminals (tmux with its default scroll-on-clear) take an
  // erase-below for a whole-screen clear and first push the screen into the scrollback, which
  // would leave a copy of the live area there. The first row is erased on its own and the
  // erase-below starts one row lower.
  if (y == 0 && screen_height > 1) {
    out += kClearLine;
    append_move_to(out, 0, 1);
    out += kClearBelow;
    append_move_to(out, 0, 0);
    return;
  }
  out += kClearBelow;
}

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
}  // namespace

Terminal::Terminal(Backend& backend, Viewport viewport, Rect screen, Rect viewport_area)
    : backend_(&backend), viewport_(viewport), viewport_area_(viewport_area), last_known_area_(screen) {
  buffers_[0] = Buffer(viewport_area);
  buffers_[1] = Buffer(viewport_area);
}

Terminal::Terminal(Terminal&& o) noexcept
    : backend_(std::exchange(o.backend_, nullptr)),
      viewport_(o.viewport_),
      buffers_{std::move(o.buffers_[0]), std::move(o.buffers_[1])},
      current_(o.current_),
      cursor_hidden_(std::exchange(o.cursor_hidden_, false)),
      viewport_area_(o.viewport_area_),
      last_known_area_(o.last_known_area_),
      last_cursor_(o.last_cursor_),
      frame_count_(o.frame_count_),
      reserved_rows_(o.reserved_rows_),
      last_flush_bytes_(o.last_flush_bytes_) {}

Terminal::~Terminal() {
  if (backend_ != nullptr && cursor_hidden_) {
    (void)backend_->write(kShowCursor);
    (void)backend_->flush();
  }
}

Result<Terminal> Terminal::create(Backend& backend, Viewport viewport) {
  Result<Size> size = backend.size();
  if (!size) return std::move(size).error().context("cannot read the terminal size");
  Rect screen{0, 0, size->width, size->height};
  Terminal t(backend, viewport, screen, viewport.is_inline() ? Rect{} : screen);
  if (viewport.is_inline()) {
    Result<Rect> area = t.place_inline(viewport.height);
    if (!area) return std::move(area).error();
    t.set_viewport_area(*area);
  }
  return t;
}

Status Terminal::write_and_flush(const std::string& bytes) {
  if (!bytes.empty()) {
    if (Status s = backend_->write(bytes); !s) return s;
  }
  return backend_->flush();
}

// ---- Frames ----------------------------------------------------------------------------------

Status Terminal::draw(const std::function<void(Frame&)>& render) {
  if (Status s = autoresize(); !s) return s;
  Frame frame = get_frame();
  render(frame);
  const std::optional<Position> cursor = frame.cursor_position();
  // One write for the whole frame: the cursor hidden while cells are drawn, the cells, then the
  // cursor placed and shown where the frame wants it.
  std::string cells;
  append_diff(cells);
  last_flush_bytes_ = cells.size();
  std::string& out = scratch_;
  out.clear();
  if (!cursor_hidden_ && (!cells.empty() || !cursor)) out += kHideCursor;
  out += cells;
  if (cursor && (out.size() > 0 || cursor_hidden_ || last_cursor_ != cursor)) {
    append_move_to(out, cursor->x, cursor->y);
    out += kShowCursor;
  }
  if (!out.empty()) {
    if (Status s = write_and_flush(out); !s) return s;
  }
  cursor_hidden_ = !cursor;
  if (cursor) last_cursor_ = cursor;
  swap_buffers();
  return ok_status();
}

void Terminal::append_diff(std::string& out) {
  std::vector<CellUpdate> updates = previous_buffer().diff(current_buffer());
  CellWriter w(out);
  for (const CellUpdate& u : updates) w.put(u.x, u.y, *u.cell);
  w.finish();
  if (w.cursor()) last_cursor_ = w.cursor();
}

Status Terminal::flush() {
  std::string& out = scratch_;
  out.clear();
  append_diff(out);
  last_flush_bytes_ = out.size();
  if (out.empty()) return ok_status();
  return write_and_flush(out);
}

void Terminal::swap_buffers() {
  previous_buffer().reset();
  current_ = 1 - current_;
  ++frame_count_;
}

void Terminal::reset_buffers() {
  buffers_[0].reset();
  buffers_[1].reset();
}

// ---- Screen and viewport ---------------------------------------------------------------------

Status Terminal::autoresize() {
  Result<Size> size = backend_->size();
  if (!size) return std::move(size).error();
  Rect screen{0, 0, size->width, size->height};
  if (screen == last_known_area_) return ok_status();
  return resize(screen);
}

Status Terminal::resize(Rect screen) {
  reserved_rows_ = 0;
  if (!viewport_.is_inline()) {
    last_known_area_ = screen;
    set_viewport_area(screen);
    return clear();
  }
  // The height asked for, not the one a smaller screen forced last time.
  const std::uint16_t h = std::min(std::max<std::uint16_t>(viewport_.height, 1), screen.height);
  // Where the viewport is now on the resized screen: the cursor is ours, placed inside the
  // viewport, so its row tells where the viewport's top went (terminals reflow on resize).
  std::uint16_t y = std::min(viewport_area_.y, sat_sub(screen.height, h));
  if (last_cursor_) {
    Result<Position> pos = backend_->cursor_position();
    if (pos) {
      std::uint16_t offset = sat_sub(last_cursor_->y, viewport_area_.y);
      y = std::min(sat_sub(pos->y, offset), sat_sub(screen.height, h));
    }
  }
  last_known_area_ = screen;
  set_viewport_area(Rect{0, y, screen.width, h});
  return clear();
}

Status Terminal::clear() {
  std::string out;
  if (viewport_.is_inline()) {
    append_clear_from(out, viewport_area_.y, last_known_area_.height);
    last_cursor_ = Position{0, viewport_area_.y};
  } else {
    out += kClearAll;
  }
  previous_buffer().reset();
  return write_and_flush(out);
}

void Terminal::set_viewport_area(Rect area) {
  buffers_[0].resize(area);
  buffers_[1].resize(area);
  viewport_area_ = area;
  reserved_rows_ = 0;
}

Result<Rect> Terminal::place_inline(std::uint16_t height) {
  Result<Size> size = backend_->size();
  if (!size) return std::move(size).error().context("cannot read the terminal size");
  last_known_area_ = Rect{0, 0, size->width, size->height};
  const std::uint16_t screen_h = last_known_area_.height;
  const std::uint16_t h = std::min<std::uint16_t>(std::max<std::uint16_t>(height, 1), screen_h);
  if (screen_h == 0) return Rect{0, 0, last_known_area_.width, 0};
  std::uint16_t row;
  Result<Position> pos = backend_->cursor_position();
  if (pos) {
    // Text the shell left on the cursor's line stays: the viewport starts below it.
    row = pos->x > 0 ? sat_add(pos->y, 1) : pos->y;
  } else {
    row = std::uint16_t(screen_h - 1);
  }
  std::string out;
  if (unsigned(row) + h > screen_h) {
    std::uint16_t k = std::uint16_t(unsigned(row) + h - screen_h);
    append_scroll_up(out, k);
    row = sat_sub(row, k);
  }
  if (Status s = write_and_flush(out); !s) return std::move(s).error();
  return Rect{0, row, last_known_area_.width, h};
}

Status Terminal::set_viewport_height(std::uint16_t height) {
  if (!viewport_.is_inline()) return ok_status();
  const std::uint16_t screen_h = last_known_area_.height;
  const std::uint16_t h = std::min<std::uint16_t>(std::max<std::uint16_t>(height, 1), screen_h);
  std::uint16_t y = viewport_area_.y;
  std::string out;
  if (unsigned(y) + h > screen_h) {
    std::uint16_t k = std::uint16_t(unsigned(y) + h - screen_h);
    append_scroll_up(out, k);
    y = sat_sub(y, k);
  }
  append_clear_from(out, y, last_known_area_.height);
  // The state changes only once the screen did.
  if (Status s = write_and_flush(out); !s) return s;
  const std::uint16_t reserved = reserved_rows_;
  set_viewport_area(Rect{0, y, last_known_area_.width, h});
  reserved_rows_ = reserved;
  viewport_.height = h;
  last_cursor_ = Position{0, y};
  return ok_status();
}

Status Terminal::shrink_viewport(std::uint16_t height, bool keep_top, std::uint16_t rows_to_commit) {
  if (!viewport_.is_inline()) return ok_status();
  const std::uint16_t h = std::max<std::uint16_t>(height, 1);
  if (h >= viewport_area_.height) return ok_status();
  const std::uint16_t given_up = std::uint16_t(viewport_area_.height - h);
  const std::uint16_t old_y = viewport_area_.y;
  const std::uint16_t moved = keep_top ? 0 : std::min(given_up, rows_to_commit);
  std::string out;
  append_clear_from(out, old_y, last_known_area_.height);
  if (Status s = write_and_flush(out); !s) return s;
  const std::uint16_t reserved = sat_add(reserved_rows_, moved);
  set_viewport_area(Rect{0, sat_add(old_y, moved), viewport_area_.width, h});
  reserved_rows_ = reserved;
  viewport_.height = h;
  last_cursor_ = Position{0, old_y};
  return ok_status();
}

void Terminal::append_scroll_up(std::string& out, std::uint16_t n) {
  if (n == 0 || last_known_area_.height == 0) return;
  // A line feed on the last row scrolls the whole screen; what leaves the top goes into the
  // scrollback. (A scroll region would not do that on every terminal.)
  append_move_to(out, 0, std::uint16_t(last_known_area_.height - 1));
  out.append(n, '\n');
  last_cursor_.reset();
}

void Terminal::append_rows(std::string& out, std::uint16_t y, std::uint16_t rows, const Buffer& buf,
                           std::size_t first_row) {
  const std::uint16_t w = buf.area().width;
  const Cell blank;
  CellWriter writer(out);
  for (std::uint16_t r = 0; r < rows; ++r) {
    const std::uint16_t sy = std::uint16_t(y + r);
    const Cell* row = buf.content().data() + (first_row + r) * w;
    // Trailing blanks are not written cell by cell: one erase clears them (and whatever stood
    // there before, also right of a viewport narrower than the screen).
    std::uint16_t end = w;
    while (end > 0 && row[end - 1] == blank) --end;
    std::size_t skip = 0;
    for (std::uint16_t x = 0; x < end; ++x) {
      const Cell& c = row[x];
      if (skip > 0) {
        --skip;
        continue;
      }
      if (c.skip) continue;
      writer.put(x, sy, c);
      std::size_t cw = detail::symbol_width(c.symbol);
      if (cw > 1) skip = cw - 1;
    }
    if (end < last_known_area_.width) {
      std::optional<Position> at = writer.cursor();
      writer.erase_rest_of_row(at && at->y == sy ? at->x : end, sy);
    }
  }
  writer.finish();
}

Status Terminal::insert_before(std::uint16_t height, const std::function<void(Buffer&)>& draw_rows) {
  if (!viewport_.is_inline() || height == 0 || last_known_area_.height == 0) return ok_status();
  Buffer buf(Rect{0, 0, viewport_area_.width, height});
  draw_rows(buf);

  std::string out;
  std::size_t row = 0;
  const int screen_h = last_known_area_.height;
  const int vh = viewport_area_.height;
  std::uint16_t reserved = reserved_rows_;

  // Rows given up by the last shrink are blank and sit right above the viewport: fill them
  // first, so nothing has to scroll and no blank row reaches the scrollback.
  if (reserved > 0) {
    std::uint16_t take = std::min<std::uint16_t>(height, reserved);
    std::uint16_t top = sat_sub(viewport_area_.y, reserved);
    append_rows(out, top, take, buf, 0);
    row = take;
    reserved = std::uint16_t(reserved - take);
  }

  int drawn = int(viewport_area_.y) - int(reserved);
  int remaining = int(height) - int(row);
  // Each pass writes up to a screen of rows and scrolls only as far as needed to make room;
  // the loop ends when the rest plus the viewport fit on the screen.
  while (remaining > 0 && remaining + vh > screen_h) {
    int to_draw = std::min(remaining, screen_h);
    int scroll = std::max(0, drawn + to_draw - screen_h);
    append_scroll_up(out, std::uint16_t(scroll));
    append_rows(out, std::uint16_t(drawn - scroll), std::uint16_t(to_draw), buf, row);
    row += std::size_t(to_draw);
    drawn += to_draw - scroll;
    remaining -= to_draw;
  }
  int scroll = std::max(0, drawn + remaining + int(reserved) + vh - screen_h);
  append_scroll_up(out, std::uint16_t(scroll));
  if (remaining > 0) append_rows(out, std::uint16_t(drawn - scroll), std::uint16_t(remaining), buf, row);
  drawn += remaining - scroll;

  const std::uint16_t new_y = std::uint16_t(drawn + int(reserved));
  append_clear_from(out, new_y, last_known_area_.height);
  if (Status s = write_and_flush(out); !s) return s;
  set_viewport_area(Rect{0, new_y, viewport_area_.width, viewport_area_.height});
  reserved_rows_ = reserved;
  last_cursor_ = Position{0, new_y};
  return ok_status();
}

// ---- Cursor ----------------------------------------------------------------------------------

Status Terminal::hide_cursor() {
  if (Status s = write_and_flush(std::string(kHideCursor)); !s) return s;
  cursor_hidden_ = true;
  return ok_status();
}

Status Terminal::show_cursor() {
  if (Status s = write_and_flush(std::string(kShowCursor)); !s) return s;
  cursor_hidden_ = false;
  return ok_status();
}

Status Terminal::set_cursor_position(Position p) {
  std::string out;
  append_move_to(out, p.x, p.y);
  if (Status s = write_and_flush(out); !s) return s;
  last_cursor_ = p;
  return ok_status();
}

Status Terminal::begin_synchronized_update() { return write_and_flush(std::string(kSyncBegin)); }
Status Terminal::end_synchronized_update() { return write_and_flush(std::string(kSyncEnd)); }

}  // namespace tavik::term
