/*
 * Tests the parsing of colour specifications and the layering of styles. Anything
 * parse_color_spec() cannot read in full has to give the reset colour, and a patch has to keep
 * track of removed modifiers as well as added ones.
 */
#include "term/style.hpp"

#include <gtest/gtest.h>

namespace tavik::term {
namespace {

TEST(ColorSpec, ParsesEveryFormAndDegradesToDefault) {
  using K = Color::Kind;
  // Values out of range are refused, not clamped: 256 gives the reset colour, not 255. Hex digits
  // may be in either case, but names are case-sensitive, so "ansi:Red" is unknown.
  const struct {
    const char* spec;
    Color want;
  } cases[] = {
      {"rgb(255,193,7)", Color::rgb(255, 193, 7)},
      {"rgb( 55, 55, 55)", Color::rgb(55, 55, 55)},
      {"rgb(+1,2,3)", Color::rgb(1, 2, 3)},
      {"rgb(1,2)", Color::reset()},
      {"rgb(1,2,3,4)", Color::reset()},
      {"rgb(1,2,)", Color::reset()},
      {"rgb(256,0,0)", Color::reset()},
      {"rgb(-1,0,0)", Color::reset()},
      {"rgb(1,2,3", Color::reset()},
      {"rgb(", Color::reset()},
      {"#FFc107", Color::rgb(255, 193, 7)},
      {"#FFC10", Color::reset()},
      {"#GG0000", Color::reset()},
      {"ansi256(208)", Color::indexed(208)},
      {"ansi256( 208 )", Color::indexed(208)},
      {"ansi256()", Color::reset()},
      {"ansi256(300)", Color::reset()},
      {"ansi:white", Color(K::White)},
      {"ansi:whiteBright", Color(K::White)},
      {"ansi:gray", Color(K::DarkGray)},
      {"ansi:grey", Color(K::DarkGray)},
      {"ansi:blackBright", Color(K::DarkGray)},
      {"ansi:redBright", Color(K::LightRed)},
      {"ansi:magenta", Color(K::Magenta)},
      {"ansi:Red", Color::reset()},
      {"ansi:orange", Color::reset()},
      {"", Color::reset()},
      {"\xe2\x82\xac\xe2\x82\xac", Color::reset()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_color_spec(c.spec), c.want) << c.spec;
}

TEST(Style, PatchLaysColoursAndModifiersOver) {
  Style base = Style{}.with_fg(Color::Kind::Red).bold().italic();
  Style over = Style{}.with_bg(Color::Kind::Blue);
  // The removal is recorded in the style, so patch() can take Bold out of base and carry it on in
  // sub, while Italic and the red foreground, which over does not mention, remain.
  over.remove_modifier(Modifier::Bold);
  Style s = base.patch(over);
  EXPECT_EQ(s.fg, Color(Color::Kind::Red));
  EXPECT_EQ(s.bg, Color(Color::Kind::Blue));
  EXPECT_EQ(s.add, Modifier::Italic);
  EXPECT_EQ(s.sub, Modifier::Bold);
}

}  // namespace
}  // namespace tavik::term
