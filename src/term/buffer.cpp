#include "term/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "platform/text/text.hpp"
#include "term/clusters.hpp"

namespace tavik::term {

Cell& Cell::set_char(char32_t c) {
  symbol.clear();
  text::append_utf8(symbol, c);
  return *this;
}

Buffer Buffer::filled(Rect area, const Cell& cell) {
  Buffer b(area);
  std::fill(b.content_.begin(), b.content_.end(), cell);
  return b;
}

Buffer Buffer::with_lines(const std::vector<std::string>& lines) {
  std::uint16_t w = 0;
  for (const std::string& l : lines) w = std::max<std::uint16_t>(w, std::uint16_t(text::display_width(l)));
  Buffer b(Rect{0, 0, w, std::uint16_t(lines.size())});
  for (std::size_t y = 0; y < lines.size(); ++y) b.set_string(0, std::uint16_t(y), lines[y], Style{});
  return b;
}

namespace {

// Writes the clusters of `text` from (x, y); tabs are measured from column `col0` at `x0`.
Position put_text(Buffer& buf, std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                  const Style& style, std::size_t col0) {
  const Rect& a = buf.area();
  if (y < a.y || y >= a.bottom() || x < a.x || x >= a.right()) return {x, y};
  std::size_t remaining = std::min<std::size_t>(max_width, a.right() - x);
  // Writing over the right half of a wide character blanks its left half: a character is
  // never shown cut.
  if (x > a.x && remaining > 0 && detail::symbol_width(buf.at(std::uint16_t(x - 1), y).symbol) > 1)
    buf.at(std::uint16_t(x - 1), y).set_symbol(" ");
  Cell* prev = nullptr;
  bool full = false;
  detail::for_each_cluster(text, col0, [&](std::string_view g, std::size_t w) {
    if (full) return;
    if (w == 0) {
      // A combining mark or joiner that starts a cluster of its own belongs to the character
      // before it.
      if (prev != nullptr) prev->symbol.append(g);
      return;
    }
    if (w > remaining) {
      full = true;
      return;
    }
    Cell& c = buf.at(x, y);
    c.set_symbol(g);
    c.set_style(style);
    c.skip = false;
    prev = &c;
    for (std::size_t k = 1; k < w; ++k) buf.at(std::uint16_t(x + k), y).reset();
    x = std::uint16_t(x + w);
    remaining -= w;
  });
  return {x, y};
}

}  // namespace

Position Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                             const Style& style) {
  return put_text(*this, x, y, text, max_width, style, 0);
}

Position Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::uint16_t max_width) {
  return set_stringn(x, y, span.content, max_width, span.style);
}

Position Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width) {
  std::size_t remaining = max_width;
  const std::uint16_t x0 = x;
  for (const Span& span : line.spans) {
    if (remaining == 0) break;
    Position p = put_text(*this, x, y, span.content, remaining, line.style.patch(span.style), std::size_t(x - x0));
    remaining -= std::min<std::size_t>(remaining, std::size_t(p.x - x));
    x = p.x;
  }
  return {x, y};
}

void Buffer::set_style(Rect area, const Style& style) {
  Rect r = area_.intersection(area);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y)
    for (std::uint16_t x = r.x; x < r.right(); ++x) at(x, y).set_style(style);
}

void Buffer::reset() {
  for (Cell& c : content_) c.reset();
}

void Buffer::reset_area(Rect area) {
  Rect r = area_.intersection(area);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y)
    for (std::uint16_t x = r.x; x < r.right(); ++x) at(x, y).reset();
}

void Buffer::resize(Rect area) {
  area_ = area;
  content_.resize(area.area());
  reset();
}

void Buffer::merge(const Buffer& other) {
  Rect r = area_.intersection(other.area_);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y)
    for (std::uint16_t x = r.x; x < r.right(); ++x) at(x, y) = other.at(x, y);
}

namespace {

inline bool same_cell(const Cell& a, const Cell& b) {
  // Cheapest tests first: most cells of a frame hold one ASCII byte.
  const std::size_t n = a.symbol.size();
  if (n != b.symbol.size() || a.modifier != b.modifier || a.skip != b.skip) return false;
  if (!(a.fg == b.fg) || !(a.bg == b.bg)) return false;
  if (n == 1) return a.symbol[0] == b.symbol[0];
  return std::memcmp(a.symbol.data(), b.symbol.data(), n) == 0;
}

}  // namespace

std::vector<CellUpdate> Buffer::diff(const Buffer& next) const {
  std::vector<CellUpdate> updates;
  if (!(area_ == next.area_)) {
    // Different areas: everything of the next frame is new.
    for (std::size_t i = 0; i < next.content_.size(); ++i) {
      if (next.content_[i].skip) continue;
      Position pos = next.pos_of(i);
      updates.push_back({pos.x, pos.y, &next.content_[i]});
    }
    return updates;
  }
  const Cell* prev = content_.data();
  const Cell* cur = next.content_.data();
  const std::uint16_t width = area_.width;
  for (std::uint16_t row = 0; row < area_.height; ++row) {
    // A wide character never spills into the next row.
    std::size_t invalidated = 0;  // cells still covered by a wide character of either frame
    std::size_t to_skip = 0;      // cells covered by a wide character of the next frame
    const std::size_t base = std::size_t(row) * width;
    for (std::uint16_t col = 0; col < width; ++col) {
      const Cell& c = cur[base + col];
      const Cell& p = prev[base + col];
      const bool changed = !same_cell(c, p);
      if (!changed && invalidated == 0 && to_skip == 0) {
        // Nothing pending and nothing new here: an unchanged wide character's right half is
        // unchanged too, so its width does not matter.
        continue;
      }
      if (!c.skip && (changed || invalidated > 0) && to_skip == 0)
        updates.push_back({std::uint16_t(area_.x + col), std::uint16_t(area_.y + row), &c});
      std::size_t cw = detail::symbol_width(c.symbol);
      std::size_t pw = changed ? detail::symbol_width(p.symbol) : cw;
      if (to_skip > 0)
        --to_skip;
      else if (cw > 1)
        to_skip = cw - 1;
      invalidated = std::max(std::max(cw, pw), invalidated);
      invalidated = invalidated > 0 ? invalidated - 1 : 0;
    }
  }
  return updates;
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string out;
  if (y < area_.y || y >= area_.bottom()) return out;
  std::size_t skip = 0;
  for (std::uint16_t x = area_.x; x < area_.right(); ++x) {
    const Cell& c = at(x, y);
    if (skip > 0) {
      --skip;
      continue;
    }
    out += c.symbol;
    std::size_t w = detail::symbol_width(c.symbol);
    if (w > 1) skip = w - 1;
  }
  return out;
}

}  // namespace tavik::term
