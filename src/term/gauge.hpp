#pragma once
// Gauge: a horizontal bar filled to a ratio, with a centred label (the percentage unless one is
// given). The filled part is drawn in the gauge style's foreground colour (as the cell
// background when `use_unicode` is off, as block characters when it is on, which gives eighths
// of a cell); label cells over the filled part swap the colours so that they stay readable.

#include <optional>

#include "term/block.hpp"
#include "term/buffer.hpp"
#include "term/text.hpp"

namespace tavik::term {

class Gauge {
 public:
  Gauge() = default;
  // Clamped to [0, 1]; NaN counts as 0.
  Gauge& ratio(double r);
  Gauge& percent(unsigned p) { return ratio(double(p) / 100.0); }
  Gauge& label(Span s) {
    label_ = std::move(s);
    return *this;
  }
  Gauge& style(Style s) {
    style_ = s;
    return *this;
  }
  Gauge& gauge_style(Style s) {
    gauge_style_ = s;
    return *this;
  }
  Gauge& use_unicode(bool on = true) {
    use_unicode_ = on;
    return *this;
  }
  Gauge& block(Block b) {
    block_ = std::move(b);
    return *this;
  }

  double get_ratio() const { return ratio_; }
  void render(Rect area, Buffer& buf) const;

 private:
  double ratio_ = 0.0;
  std::optional<Span> label_;
  Style style_;
  Style gauge_style_;
  bool use_unicode_ = false;
  std::optional<Block> block_;
};

}  // namespace tavik::term
