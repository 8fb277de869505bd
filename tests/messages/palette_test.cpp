#include "messages/palette.hpp"

#include <gtest/gtest.h>

#include "messages/color.hpp"
#include "messages/current_theme.hpp"

namespace tavik::messages {
namespace {

using term::Color;
using K = term::Color::Kind;

TEST(ColorName, ColourValuesAndTheirDefault) {
  struct Case {
    const char* name;
    Color color;
  };
  const Case cases[] = {
      {"rgb(255,193,7)", Color::rgb(255, 193, 7)},
      {"rgb( 55, 55, 55)", Color::rgb(55, 55, 55)},
      {"rgb(1,2)", Color::reset()},
      {"rgb(1,2,3,4)", Color::reset()},
      {"rgb(1,2,)", Color::reset()},
      {"rgb(256,0,0)", Color::reset()},
      {"rgb(-1,0,0)", Color::reset()},
      {"rgb(1,2,3", Color::reset()},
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
      {"ansi:black", Color(K::Black)},
      {"ansi:Red", Color::reset()},
      {"ansi:orange", Color::reset()},
      {"", Color::reset()},
  };
  for (const Case& c : cases) EXPECT_EQ(render::parse_color_name(c.name), c.color) << c.name;
}

TEST(MessagePalette, PerThemeColoursAndModifiers) {
  const MessagePalette light_ansi = palette_for(protocol::ThemeName::LightAnsi);
  EXPECT_EQ(light_ansi.dim.fg, Color(K::DarkGray));
  EXPECT_EQ(light_ansi.secondary.fg, Color(K::DarkGray));
  EXPECT_EQ(light_ansi.subtle.fg, Color(K::DarkGray));
  const MessagePalette dark_ansi = palette_for(protocol::ThemeName::DarkAnsi);
  EXPECT_EQ(dark_ansi.subtle.fg, Color(K::White));
  for (int t = 0; t < 6; ++t) {
    const MessagePalette p = palette_for(static_cast<protocol::ThemeName>(t));
    EXPECT_EQ(p.accent.add, term::Modifier::Bold) << t;
    EXPECT_EQ(p.error.add, term::Modifier::Bold) << t;
    EXPECT_EQ(p.plain, term::Style{}) << t;
    EXPECT_FALSE(p.accent.bg) << t;
  }
  const MessagePalette dark = palette_for(protocol::ThemeName::Dark);
  EXPECT_EQ(dark.accent.fg, Color::rgb(177, 185, 249));
  EXPECT_EQ(dark.highlight.fg, Color::rgb(175, 135, 255));
}

TEST(MessagePalette, ThemeIndexOutsideTheSixReadsAsDark) {
  set_current_theme_index(6);
  EXPECT_EQ(theme_colors(), palette_for(protocol::ThemeName::Dark));
  set_current_theme(protocol::ThemeName::Light);
  EXPECT_EQ(theme_colors(), palette_for(protocol::ThemeName::Light));
  set_current_theme(protocol::ThemeName::Dark);
  EXPECT_EQ(theme_from_name("dark-daltonized"), protocol::ThemeName::DarkDaltonized);
  EXPECT_EQ(theme_from_name("solarized"), protocol::ThemeName::Dark);
}

TEST(MessagePalette, NodeStylesDeriveFromThePalette) {
  const MessagePalette p = palette_for(protocol::ThemeName::Dark);
  const NodeStyles s = node_styles(p);
  EXPECT_EQ(s.base, p.plain);
  EXPECT_EQ(s.muted, p.subtle);
  EXPECT_EQ(s.error, p.error);
  EXPECT_EQ(s.pending, p.warning);
  EXPECT_EQ(s.name.add, term::Modifier::Bold);
  EXPECT_FALSE(s.name.fg);
}

}  // namespace
}  // namespace tavik::messages
