#pragma once
// Cell geometry: positions, sizes and rectangles in terminal cells. Every coordinate is an
// unsigned 16-bit count; sums saturate at 65535 and differences stop at 0, so no computation on
// a rectangle can wrap around whatever the screen size.

#include <algorithm>
#include <cstdint>

namespace tavik::term {

inline constexpr std::uint16_t sat_add(std::uint16_t a, std::uint16_t b) {
  unsigned s = unsigned(a) + unsigned(b);
  return s > 0xFFFFu ? std::uint16_t(0xFFFF) : std::uint16_t(s);
}
inline constexpr std::uint16_t sat_sub(std::uint16_t a, std::uint16_t b) {
  return a > b ? std::uint16_t(a - b) : std::uint16_t(0);
}

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Space kept free inside a rectangle: `horizontal` columns on the left and on the right,
// `vertical` rows on the top and on the bottom.
struct Margin {
  std::uint16_t horizontal = 0;
  std::uint16_t vertical = 0;
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;

  constexpr std::uint16_t left() const { return x; }
  constexpr std::uint16_t top() const { return y; }
  constexpr std::uint16_t right() const { return sat_add(x, width); }    // one past the last column
  constexpr std::uint16_t bottom() const { return sat_add(y, height); }  // one past the last row
  constexpr std::uint32_t area() const { return std::uint32_t(width) * height; }
  constexpr bool is_empty() const { return width == 0 || height == 0; }
  constexpr Size size() const { return {width, height}; }
  constexpr Position position() const { return {x, y}; }

  constexpr bool contains(Position p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }

  // The rectangle shrunk by `m` on every side (empty when the margin does not fit).
  constexpr Rect inner(Margin m) const {
    if (width < 2u * m.horizontal || height < 2u * m.vertical) return {x, y, 0, 0};
    return {sat_add(x, m.horizontal), sat_add(y, m.vertical), std::uint16_t(width - 2 * m.horizontal),
            std::uint16_t(height - 2 * m.vertical)};
  }

  constexpr Rect intersection(const Rect& o) const {
    std::uint16_t x1 = std::max(x, o.x), y1 = std::max(y, o.y);
    std::uint16_t x2 = std::min(right(), o.right()), y2 = std::min(bottom(), o.bottom());
    return {x1, y1, sat_sub(x2, x1), sat_sub(y2, y1)};
  }

  constexpr bool intersects(const Rect& o) const {
    return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
  }

  // The smallest rectangle holding both.
  constexpr Rect union_with(const Rect& o) const {
    std::uint16_t x1 = std::min(x, o.x), y1 = std::min(y, o.y);
    std::uint16_t x2 = std::max(right(), o.right()), y2 = std::max(bottom(), o.bottom());
    return {x1, y1, std::uint16_t(x2 - x1), std::uint16_t(y2 - y1)};
  }

  // The rectangle moved and shrunk so that it lies within `o`.
  constexpr Rect clamp(const Rect& o) const {
    std::uint16_t w = std::min(width, o.width), h = std::min(height, o.height);
    std::uint16_t nx = std::clamp<std::uint16_t>(x, o.x, sat_sub(o.right(), w));
    std::uint16_t ny = std::clamp<std::uint16_t>(y, o.y, sat_sub(o.bottom(), h));
    return {nx, ny, w, h};
  }

  // One rectangle per row, top to bottom.
  constexpr Rect row(std::uint16_t i) const { return {x, sat_add(y, i), width, 1}; }
};

}  // namespace tavik::term
