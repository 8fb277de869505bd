#pragma once
// Constraint layout: splits a rectangle into rows (vertical) or columns (horizontal).
//
// Constraints: Length(n) exactly n cells; Percentage(p) p% of the space; Ratio(a, b) a/b of it;
// Min(n) at least n cells and grows into free space; Max(n) at most n cells (n when there is
// room); Fill(w) takes free space in proportion to its weight w. When the constraints ask for
// more than there is, the least binding ones give way first (Fill, then Ratio, Percentage,
// Length, Max, and Min last). Free space goes to Fill and Min segments (Min counting as weight 1);
// when there are none, `Flex` decides where it goes. Fractional sizes are resolved by rounding
// the segment edges, so the segments always tile the space exactly.

#include <cstdint>
#include <vector>

#include "term/geometry.hpp"

namespace tavik::term {

struct Constraint {
  enum class Kind : std::uint8_t { Length, Percentage, Ratio, Min, Max, Fill };
  Kind kind = Kind::Length;
  std::uint32_t a = 0;
  std::uint32_t b = 1;

  static Constraint length(std::uint16_t n) { return {Kind::Length, n, 1}; }
  static Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p, 1}; }
  static Constraint ratio(std::uint32_t num, std::uint32_t den) { return {Kind::Ratio, num, den}; }
  static Constraint min(std::uint16_t n) { return {Kind::Min, n, 1}; }
  static Constraint max(std::uint16_t n) { return {Kind::Max, n, 1}; }
  static Constraint fill(std::uint16_t weight) { return {Kind::Fill, weight, 1}; }
};

enum class Direction : std::uint8_t { Horizontal, Vertical };

// Where free space goes when no Fill or Min segment takes it.
enum class Flex : std::uint8_t {
  Start,         // after the last segment (the default)
  Legacy,        // into the last segment
  End,           // before the first segment
  Center,        // half before, half after
  SpaceBetween,  // between the segments
  SpaceAround,   // around every segment
};

class Layout {
 public:
  Layout() = default;
  Layout(Direction d, std::vector<Constraint> c) : direction_(d), constraints_(std::move(c)) {}
  static Layout vertical(std::vector<Constraint> c) { return Layout(Direction::Vertical, std::move(c)); }
  static Layout horizontal(std::vector<Constraint> c) { return Layout(Direction::Horizontal, std::move(c)); }

  Layout& margin(std::uint16_t m) {
    margin_ = {m, m};
    return *this;
  }
  Layout& horizontal_margin(std::uint16_t m) {
    margin_.horizontal = m;
    return *this;
  }
  Layout& vertical_margin(std::uint16_t m) {
    margin_.vertical = m;
    return *this;
  }
  Layout& spacing(std::uint16_t s) {
    spacing_ = s;
    return *this;
  }
  Layout& flex(Flex f) {
    flex_ = f;
    return *this;
  }

  // One rectangle per constraint, in order.
  std::vector<Rect> split(Rect area) const;

 private:
  Direction direction_ = Direction::Vertical;
  std::vector<Constraint> constraints_;
  Margin margin_;
  std::uint16_t spacing_ = 0;
  Flex flex_ = Flex::Start;
};

}  // namespace tavik::term
