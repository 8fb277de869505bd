/*
 * Lays out styled text as rows and paints them into a cell buffer, or just counts the rows for a
 * given width. Both paths take the block's inner rectangle as the text area. Painting feeds its
 * rows to one lambda, whose running row number decides which of them the vertical scroll leaves
 * visible.
 */
#include "term/paragraph.hpp"

#include <algorithm>

#include "term/wrap.hpp"

namespace tavik::term {

std::size_t Paragraph::line_count(std::uint16_t width) const {
  if (width == 0) return 0;
  std::uint16_t inner_w = width;
  std::size_t extra = 0;
  if (block_) {
    // The height of 100 is only a probe: whatever the block takes off it is its vertical overhead,
    // so an inner height of 98 gives 2 extra rows.
    Rect probe = block_->inner(Rect{0, 0, width, 100});
    inner_w = probe.width;
    extra = 100 - probe.height;
  }
  std::size_t rows = 0;
  if (!wrap_) {
    for (const Line& l : text_.lines) rows += std::max<std::size_t>(1, LineClusters(l.spans).pieces.size());
  } else if (inner_w > 0) {
    for (const Line& l : text_.lines) rows += wrapped_row_count(l, inner_w);
  } else {
    // With no columns left inside the block there is nothing to wrap to, so each line counts as
    // one row.
    rows = text_.lines.size();
  }
  return rows + extra;
}

void Paragraph::render(Rect area_in, Buffer& buf) const {
  Rect area = area_in.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);
  Rect inner = area;
  if (block_) {
    block_->render(area, buf);
    inner = block_->inner(area);
  }
  if (inner.is_empty()) return;

  std::size_t row = 0;  // rows produced so far, scrolled ones included
  const std::size_t first = scroll_y_;
  const std::size_t last = first + inner.height;

  auto draw_row = [&](const LineClusters& lc, const std::vector<std::uint32_t>& idx, const Line& line,
                      std::size_t skip_cols) {
    if (row >= first && row < last) {
      const std::uint16_t y = std::uint16_t(inner.y + (row - first));
      std::size_t row_w = 0;
      for (std::uint32_t k : idx) row_w += lc.clusters[k].width;
      row_w = row_w > skip_cols ? row_w - skip_cols : 0;
      Alignment a = line.alignment.value_or(text_.alignment.value_or(alignment_));
      std::size_t offset = 0;
      if (row_w < inner.width) {
        // Centring rounds down: 5 columns in a width of 10 start at offset 2.
        if (a == Alignment::Center)
          offset = (inner.width - row_w) / 2;
        else if (a == Alignment::Right)
          offset = inner.width - row_w;
      }
      const Style base = text_.style.patch(line.style);
      std::size_t x = inner.x + offset;
      std::size_t skipped = 0;
      Cell* prev = nullptr;
      for (std::uint32_t k : idx) {
        const LineClusters::Cluster& c = lc.clusters[k];
        if (c.width == 0) {
          // A zero-width cluster takes no column, so it joins the last cell drawn; after a skipped
          // cluster prev is null and it is dropped.
          if (prev != nullptr) prev->symbol.append(lc.symbol(c));
          continue;
        }
        if (skipped < skip_cols) {
          // Horizontal scroll: a wide character cut by the left edge leaves blanks.
          skipped += c.width;
          // Scrolling 3 columns over two width-2 clusters brings skipped to 4, so x moves 1 column
          // right and the cut half stays blank.
          if (skipped > skip_cols) x += skipped - skip_cols;
          prev = nullptr;
          continue;
        }
        if (x + c.width > inner.right()) break;
        Cell& cell = buf.at(std::uint16_t(x), y);
        cell.set_symbol(lc.symbol(c));
        cell.set_style(base.patch(line.spans[c.span].style));
        prev = &cell;
        for (std::size_t k2 = 1; k2 < c.width; ++k2) buf.at(std::uint16_t(x + k2), y).reset();
        x += c.width;
      }
    }
    ++row;
  };

  for (const Line& line : text_.lines) {
    if (row >= last) break;
    LineClusters lc(line.spans);
    if (wrap_) {
      for (const auto& r : wrap_line(lc, inner.width)) {
        draw_row(lc, r, line, 0);
        if (row >= last) break;
      }
    } else {
      if (lc.pieces.empty()) {
        draw_row(lc, {}, line, 0);
        continue;
      }
      // Pieces are half-open ranges of cluster indexes, and each becomes one row with the
      // horizontal scroll applied.
      for (const auto& [a, b] : lc.pieces) {
        std::vector<std::uint32_t> idx;
        for (std::uint32_t k = a; k < b; ++k) idx.push_back(k);
        draw_row(lc, idx, line, scroll_x_);
        if (row >= last) break;
      }
    }
  }
}

}  // namespace tavik::term
