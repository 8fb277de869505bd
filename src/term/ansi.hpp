#pragma once
// Kit-internal: the escape sequences the terminal object writes, and the encoder that turns a
// run of cells into bytes with the fewest cursor moves and style changes it can find cheaply.

#include <cstdint>
#include <optional>
#include <string>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/style.hpp"

namespace tavik::term::detail {

void append_uint(std::string& out, unsigned v);
// CSI row;col H with 0-based coordinates.
void append_move_to(std::string& out, std::uint16_t x, std::uint16_t y);

// Writes cells one after the other, tracking where the terminal's cursor and pen are.
class CellWriter {
 public:
  explicit CellWriter(std::string& out) : out_(out) {}

  // Moves to (x, y) unless the cursor is already there; then the cell's style and symbol.
  void put(std::uint16_t x, std::uint16_t y, const Cell& cell);
  // Ends with the default pen (when it is not already).
  void finish();
  // Erases from (x, y), or from where the cursor stands after the last cell on row y, to the
  // end of the row, with the default pen.
  void erase_rest_of_row(std::uint16_t x, std::uint16_t y);
  // Forget where the cursor is (after something else moved it).
  void forget_cursor() { cursor_.reset(); }
  std::optional<Position> cursor() const { return cursor_; }

 private:
  void move_to(std::uint16_t x, std::uint16_t y);
  void set_pen(const Cell& cell);
  void close_link();

  std::string& out_;
  std::optional<Position> cursor_;
  Color fg_ = Color::reset();
  Color bg_ = Color::reset();
  Modifier::Bits mod_ = Modifier::None;
  bool link_open_ = false;
};

}  // namespace tavik::term::detail
