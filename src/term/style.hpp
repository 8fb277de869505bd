#pragma once
// Colours, text modifiers and styles of cells.
//
// A `Color` is the terminal's default colour (reset), one of sixteen named colours, an index into
// the 256-colour palette, or a 24-bit RGB colour. A `Style` is a patch: an absent colour leaves
// the colour underneath unchanged, `add` switches modifiers on and `sub` switches them off.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::term {

class Color {
 public:
  enum class Kind : std::uint8_t {
    Reset,
    Black,         // SGR 30 / 40
    Red,           // 31
    Green,         // 32
    Yellow,        // 33
    Blue,          // 34
    Magenta,       // 35
    Cyan,          // 36
    Gray,          // 37
    DarkGray,      // 90 / 100
    LightRed,      // 91
    LightGreen,    // 92
    LightYellow,   // 93
    LightBlue,     // 94
    LightMagenta,  // 95
    LightCyan,     // 96
    White,         // 97
    Indexed,       // 38;5;n
    Rgb,           // 38;2;r;g;b
  };

  constexpr Color() = default;
  constexpr Color(Kind k) : kind_(k) {}  // NOLINT: named colours read naturally as Color::Kind
  static constexpr Color reset() { return Color(Kind::Reset); }
  static constexpr Color indexed(std::uint8_t i) { return Color(Kind::Indexed, i, 0, 0); }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color(Kind::Rgb, r, g, b); }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_reset() const { return kind_ == Kind::Reset; }
  constexpr std::uint8_t index() const { return a_; }  // for Indexed
  constexpr std::uint8_t r() const { return a_; }      // for Rgb
  constexpr std::uint8_t g() const { return b_; }
  constexpr std::uint8_t b() const { return c_; }

  friend constexpr bool operator==(const Color&, const Color&) = default;

 private:
  constexpr Color(Kind k, std::uint8_t a, std::uint8_t b, std::uint8_t c) : kind_(k), a_(a), b_(b), c_(c) {}
  Kind kind_ = Kind::Reset;
  std::uint8_t a_ = 0, b_ = 0, c_ = 0;
};

// Modifier bits (bold is 1, as the colour-format tables expect).
struct Modifier {
  using Bits = std::uint16_t;
  static constexpr Bits None = 0;
  static constexpr Bits Bold = 1 << 0;
  static constexpr Bits Dim = 1 << 1;
  static constexpr Bits Italic = 1 << 2;
  static constexpr Bits Underlined = 1 << 3;
  static constexpr Bits SlowBlink = 1 << 4;
  static constexpr Bits RapidBlink = 1 << 5;
  static constexpr Bits Reversed = 1 << 6;
  static constexpr Bits Hidden = 1 << 7;
  static constexpr Bits CrossedOut = 1 << 8;
  static constexpr Bits All = (1 << 9) - 1;
};

struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  Modifier::Bits add = Modifier::None;
  Modifier::Bits sub = Modifier::None;

  friend bool operator==(const Style&, const Style&) = default;

  static Style reset() { return Style{Color::reset(), Color::reset(), Modifier::None, Modifier::All}; }

  Style& set_fg(Color c) {
    fg = c;
    return *this;
  }
  Style& set_bg(Color c) {
    bg = c;
    return *this;
  }
  Style& add_modifier(Modifier::Bits m) {
    sub &= Modifier::Bits(~m);
    add |= m;
    return *this;
  }
  Style& remove_modifier(Modifier::Bits m) {
    add &= Modifier::Bits(~m);
    sub |= m;
    return *this;
  }

  Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  Style with_bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  Style bold() const {
    Style s = *this;
    s.add_modifier(Modifier::Bold);
    return s;
  }
  Style dim() const {
    Style s = *this;
    s.add_modifier(Modifier::Dim);
    return s;
  }
  Style italic() const {
    Style s = *this;
    s.add_modifier(Modifier::Italic);
    return s;
  }
  Style underlined() const {
    Style s = *this;
    s.add_modifier(Modifier::Underlined);
    return s;
  }
  Style reversed() const {
    Style s = *this;
    s.add_modifier(Modifier::Reversed);
    return s;
  }
  Style crossed_out() const {
    Style s = *this;
    s.add_modifier(Modifier::CrossedOut);
    return s;
  }

  // `other` laid over this style: its colours win where set, its modifiers are applied last.
  Style patch(const Style& other) const {
    Style s = *this;
    if (other.fg) s.fg = other.fg;
    if (other.bg) s.bg = other.bg;
    s.add = Modifier::Bits((s.add & ~other.sub) | other.add);
    s.sub = Modifier::Bits((s.sub & ~other.add) | other.sub);
    return s;
  }
};

inline Style fg(Color c) { return Style{}.with_fg(c); }
inline Style bg(Color c) { return Style{}.with_bg(c); }

// Parses a colour text: "rgb(r,g,b)" (components trimmed, 0 to 255, optional "+"),
// "#rrggbb", "ansi256(n)" and "ansi:<name>" (black, red, green, yellow, blue, magenta, cyan,
// white, each also with "Bright" appended, gray and grey). Total: anything it does not
// understand gives the default colour.
Color parse_color_spec(std::string_view spec);

}  // namespace tavik::term
