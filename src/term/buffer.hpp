#pragma once
// The cell buffer: one `Cell` per column and row of a rectangle of the screen.
//
// A cell holds one grapheme cluster (its symbol), a foreground and a background colour, a set of
// modifiers and a skip flag. A wide character takes two cells: its symbol stands in the first,
// the second keeps a blank symbol and is never written on its own. Combining marks stay with the
// cluster they belong to. Cells marked `skip` are never written to the terminal (the caller knows
// that something else owns that spot, for example the right half of a wide character).
//
// Every text written through the buffer's string, span and line operations passes through the
// sanitizer first: control characters and escape sequences never reach a cell.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/geometry.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace tavik::term {

struct Cell {
  std::string symbol = " ";
  Color fg = Color::reset();
  Color bg = Color::reset();
  Modifier::Bits modifier = Modifier::None;
  bool skip = false;

  friend bool operator==(const Cell&, const Cell&) = default;

  // Sets the symbol as given. The caller vouches that it is one printable grapheme cluster;
  // text from outside goes through Buffer::set_string and friends instead.
  Cell& set_symbol(std::string_view s) {
    symbol.assign(s);
    return *this;
  }
  Cell& set_char(char32_t c);
  Cell& set_fg(Color c) {
    fg = c;
    return *this;
  }
  Cell& set_bg(Color c) {
    bg = c;
    return *this;
  }
  Cell& set_skip(bool s) {
    skip = s;
    return *this;
  }
  Cell& set_style(const Style& s) {
    if (s.fg) fg = *s.fg;
    if (s.bg) bg = *s.bg;
    modifier = Modifier::Bits((modifier | s.add) & ~s.sub);
    return *this;
  }
  Style style() const { return Style{fg, bg, modifier, Modifier::None}; }

  // Back to a blank: one space, default colours, no modifier, not skipped.
  void reset() {
    if (symbol.size() != 1 || symbol[0] != ' ') symbol.assign(1, ' ');
    fg = bg = Color::reset();
    modifier = Modifier::None;
    skip = false;
  }
};

// One cell that differs between two buffers, as found by Buffer::diff.
struct CellUpdate {
  std::uint16_t x;
  std::uint16_t y;
  const Cell* cell;
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area) : area_(area), content_(area.area()) {}
  static Buffer empty(Rect area) { return Buffer(area); }
  static Buffer filled(Rect area, const Cell& cell);
  // A buffer whose rows are the given lines as plain text (handy in tests).
  static Buffer with_lines(const std::vector<std::string>& lines);

  const Rect& area() const { return area_; }
  const std::vector<Cell>& content() const { return content_; }
  std::vector<Cell>& content() { return content_; }

  // Index of the cell at absolute screen position (x, y); the position must lie in the area.
  std::size_t index_of(std::uint16_t x, std::uint16_t y) const {
    return std::size_t(y - area_.y) * area_.width + (x - area_.x);
  }
  Position pos_of(std::size_t i) const {
    return {std::uint16_t(area_.x + i % area_.width), std::uint16_t(area_.y + i / area_.width)};
  }
  bool contains(std::uint16_t x, std::uint16_t y) const { return area_.contains({x, y}); }

  Cell& at(std::uint16_t x, std::uint16_t y) { return content_[index_of(x, y)]; }
  const Cell& at(std::uint16_t x, std::uint16_t y) const { return content_[index_of(x, y)]; }
  // nullptr outside the area.
  Cell* cell(std::uint16_t x, std::uint16_t y) { return contains(x, y) ? &at(x, y) : nullptr; }
  const Cell* cell(std::uint16_t x, std::uint16_t y) const { return contains(x, y) ? &at(x, y) : nullptr; }

  // Writes `text` from (x, y) on one row, at most `max_width` columns and never past the area's
  // right edge; a wide character that does not fit whole is not written. Tabs advance to the
  // next multiple of four columns from `x`; line breaks and other controls are dropped.
  // Returns the position after the last written cell.
  Position set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                       const Style& style);
  Position set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style) {
    return set_stringn(x, y, text, SIZE_MAX, style);
  }
  // A span in its own style; a line with its line style under every span.
  Position set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::uint16_t max_width);
  Position set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width);

  // Applies `style` to every cell of `area` (clipped to the buffer).
  void set_style(Rect area, const Style& style);

  // Every cell back to a blank.
  void reset();
  // Every cell of `area` (clipped to the buffer) back to a blank.
  void reset_area(Rect area);
  // New area; the content is reset.
  void resize(Rect area);

  // Copies the cells of `other` that lie inside this buffer's area; grows nothing.
  void merge(const Buffer& other);

  // The cells of `next` (same area as this, the previous frame) that must be written to turn
  // this buffer's picture into `next`'s, in row-major order. Skipped cells are never listed;
  // the second half of a wide character is never listed; a cell whose left neighbour was wide
  // before (and so was covered) is listed even when it did not change.
  std::vector<CellUpdate> diff(const Buffer& next) const;

  // The symbols of one row joined (wide characters' second halves left out): test helper.
  std::string row_text(std::uint16_t y) const;

  friend bool operator==(const Buffer&, const Buffer&) = default;

 private:
  Rect area_;
  std::vector<Cell> content_;
};

}  // namespace tavik::term
