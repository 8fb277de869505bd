#pragma once
// Paragraph: a styled text drawn into an area, optionally inside a block, either word-wrapped
// (wrap.hpp; whitespace kept) or one row per line cut at the right edge, with a vertical (and,
// without wrapping, horizontal) scroll offset and per-line alignment.

#include <cstdint>
#include <optional>

#include "term/block.hpp"
#include "term/buffer.hpp"
#include "term/text.hpp"

namespace tavik::term {

class Paragraph {
 public:
  explicit Paragraph(Text text) : text_(std::move(text)) {}

  Paragraph& block(Block b) {
    block_ = std::move(b);
    return *this;
  }
  Paragraph& style(Style s) {
    style_ = s;
    return *this;
  }
  Paragraph& wrap(bool on = true) {
    wrap_ = on;
    return *this;
  }
  // Alignment of lines that carry none of their own (the text's own alignment wins over this).
  Paragraph& alignment(Alignment a) {
    alignment_ = a;
    return *this;
  }
  // Rows (and, without wrapping, columns) skipped at the top (left).
  Paragraph& scroll(std::uint16_t rows, std::uint16_t columns = 0) {
    scroll_y_ = rows;
    scroll_x_ = columns;
    return *this;
  }

  // Rows the paragraph takes at `width` columns, block borders and padding included.
  std::size_t line_count(std::uint16_t width) const;

  void render(Rect area, Buffer& buf) const;

 private:
  Text text_;
  std::optional<Block> block_;
  Style style_;
  bool wrap_ = false;
  Alignment alignment_ = Alignment::Left;
  std::uint16_t scroll_y_ = 0;
  std::uint16_t scroll_x_ = 0;
};

}  // namespace tavik::term
