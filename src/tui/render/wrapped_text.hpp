#pragma once
// The wrapped-text block the details views share (a teammate's prompt, an agent's plan, its
// error and recent output): plain rows under a label, cut by characters rather than words so
// that a long path or command keeps every character.

#include <cstdint>
#include <string_view>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/style.hpp"

namespace tavik::tui::render::details {

// One row of a details view, written piece by piece and never past the inner area's right edge.
struct RowWriter {
  term::Buffer& buf;
  term::Rect inner;
  std::uint16_t y;
  std::uint16_t x;

  RowWriter(term::Buffer& b, term::Rect in, std::uint16_t row) : buf(b), inner(in), y(row), x(in.x) {}
  RowWriter& put(std::string_view text, const term::Style& style) {
    const std::uint16_t right = static_cast<std::uint16_t>(inner.x + inner.width);
    if (x >= right) return *this;
    x = buf.set_stringn(x, y, text, static_cast<std::size_t>(right - x), style).x;
    return *this;
  }
};

// `text` wrapped into `inner`'s width from row `row` on, each chunk of max(width - 3, 1)
// characters indented by two spaces, a line feed starting a new row; nothing at or below
// `bottom`. Returns the row after the last one drawn.
std::uint16_t render_wrapped_text(term::Buffer& buf, term::Rect inner, std::uint16_t row, std::uint16_t bottom,
                                  std::string_view text, const term::Style& style);

}  // namespace tavik::tui::render::details
