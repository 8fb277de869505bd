/*
 * Paints one ratio as a horizontal bar, from the outside in: the widget style, the optional block,
 * the gauge style on what the block leaves, the bar cells, then the label. Later steps overwrite
 * earlier ones, so their order decides what shows. An area that is empty after clipping or inside
 * the block ends the drawing early.
 */
#include "term/gauge.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tavik::term {

Gauge& Gauge::ratio(double r) {
  // NaN has no order for std::clamp to work with, and render() could not convert it to unsigned
  // for the percentage.
  if (std::isnan(r)) r = 0.0;
  ratio_ = std::clamp(r, 0.0, 1.0);
  return *this;
}

void Gauge::render(Rect area_in, Buffer& buf) const {
  Rect area = area_in.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);
  Rect inner = area;
  if (block_) {
    block_->render(area, buf);
    inner = block_->inner(area);
  }
  if (inner.is_empty()) return;
  buf.set_style(inner, gauge_style_);

  Span label = label_ ? *label_ : Span(std::to_string(unsigned(std::round(ratio_ * 100.0))) + "%");
  const std::size_t label_w = std::min<std::size_t>(label.width(), inner.width);
  const std::uint16_t label_x = std::uint16_t(inner.x + (inner.width - label_w) / 2);
  const std::uint16_t label_y = std::uint16_t(inner.y + (inner.height - 1) / 2);

  const double filled = double(inner.width) * ratio_;
  const std::uint16_t full = std::uint16_t(std::floor(filled));
  const Color bar = gauge_style_.fg.value_or(Color::reset());
  const Color back = gauge_style_.bg.value_or(Color::reset());
  static constexpr const char* kEighths[] = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  for (std::uint16_t y = inner.y; y < inner.bottom(); ++y) {
    for (std::uint16_t x = inner.x; x < std::uint16_t(inner.x + full); ++x) {
      Cell& c = buf.at(x, y);
      if (use_unicode_) {
        c.set_symbol("█");
        c.fg = bar;
        c.bg = back;
      } else {
        c.set_symbol(" ");
        c.fg = back;
        c.bg = bar;
      }
    }
    if (use_unicode_ && full < inner.width) {
      // With width 10 and ratio 0.33, filled is 3.3: three full cells, then round(0.3 * 8) = 2
      // eighths in the fourth. A remainder of 0.9375 or more rounds to 8, one past the table,
      // hence the full block.
      int eighth = int(std::round((filled - full) * 8.0));
      if (eighth >= 8) {
        buf.at(std::uint16_t(inner.x + full), y).set_symbol("█").set_fg(bar).set_bg(back);
      } else if (eighth > 0) {
        buf.at(std::uint16_t(inner.x + full), y).set_symbol(kEighths[eighth]).set_fg(bar).set_bg(back);
      }
    }
  }
  // The label over the bar: cells inside the filled part get the colours swapped.
  Position end = buf.set_stringn(label_x, label_y, label.content, label_w, gauge_style_.patch(label.style));
  for (std::uint16_t x = label_x; x < end.x; ++x) {
    Cell& c = buf.at(x, label_y);
    if (x < inner.x + full) {
      c.fg = back;
      c.bg = bar;
    } else {
      c.fg = label.style.fg.value_or(bar);
      c.bg = back;
    }
  }
}

}  // namespace tavik::term
