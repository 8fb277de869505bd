#pragma once
// Block: a frame around an area, with borders on any sides, titles on the top and bottom
// borders (left, centred or right), a style for the whole area and padding inside.

#include <cstdint>
#include <vector>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace tavik::term {

struct Borders {
  using Bits = std::uint8_t;
  static constexpr Bits None = 0;
  static constexpr Bits Top = 1;
  static constexpr Bits Right = 2;
  static constexpr Bits Bottom = 4;
  static constexpr Bits Left = 8;
  static constexpr Bits All = 15;
};

enum class BorderType : std::uint8_t { Plain, Rounded, Double, Thick };

enum class TitlePosition : std::uint8_t { Top, Bottom };

struct Padding {
  std::uint16_t left = 0, right = 0, top = 0, bottom = 0;
  static Padding uniform(std::uint16_t n) { return {n, n, n, n}; }
  static Padding horizontal(std::uint16_t n) { return {n, n, 0, 0}; }
  static Padding vertical(std::uint16_t n) { return {0, 0, n, n}; }
};

class Block {
 public:
  Block() = default;
  static Block bordered() {
    Block b;
    b.borders_ = Borders::All;
    return b;
  }

  Block& borders(Borders::Bits b) {
    borders_ = b;
    return *this;
  }
  Block& border_type(BorderType t) {
    border_type_ = t;
    return *this;
  }
  Block& border_style(Style s) {
    border_style_ = s;
    return *this;
  }
  Block& style(Style s) {
    style_ = s;
    return *this;
  }
  Block& padding(Padding p) {
    padding_ = p;
    return *this;
  }
  Block& title_style(Style s) {
    title_style_ = s;
    return *this;
  }
  // Titles without an alignment of their own are drawn with this one (left by default).
  Block& title_alignment(Alignment a) {
    title_alignment_ = a;
    return *this;
  }
  Block& title_position(TitlePosition p) {
    title_position_ = p;
    return *this;
  }
  // A title on the default position; several titles of one alignment are joined by a space.
  Block& title(Line t) {
    titles_.push_back({std::move(t), std::nullopt});
    return *this;
  }
  Block& title_top(Line t) {
    titles_.push_back({std::move(t), TitlePosition::Top});
    return *this;
  }
  Block& title_bottom(Line t) {
    titles_.push_back({std::move(t), TitlePosition::Bottom});
    return *this;
  }

  // The area inside the borders and the padding.
  Rect inner(Rect area) const;
  void render(Rect area, Buffer& buf) const;

 private:
  struct Title {
    Line line;
    std::optional<TitlePosition> position;
  };
  void render_titles(Rect area, Buffer& buf, TitlePosition pos) const;

  Borders::Bits borders_ = Borders::None;
  BorderType border_type_ = BorderType::Plain;
  Style border_style_;
  Style style_;
  Style title_style_;
  Padding padding_;
  Alignment title_alignment_ = Alignment::Left;
  TitlePosition title_position_ = TitlePosition::Top;
  std::vector<Title> titles_;
};

}  // namespace tavik::term
