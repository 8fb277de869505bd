/*
 * Checks the colours and modifiers each theme yields and the node styles derived from them. The
 * current theme is shared state: the setters change it and theme_colors() reads it back, so a test
 * that sets a theme affects later readers in the same process.
 */
#include "messages/palette.hpp"

#include <gtest/gtest.h>

#include "messages/current_theme.hpp"

namespace tavik::messages {
namespace {

using term::Color;
using K = term::Color::Kind;

TEST(MessagePalette, PerThemeColoursAndModifiers) {
  const MessagePalette light_ansi = palette_for(protocol::ThemeName::LightAnsi);
  EXPECT_EQ(light_ansi.dim.fg, Color(K::DarkGray));
  EXPECT_EQ(light_ansi.secondary.fg, Color(K::DarkGray));
  EXPECT_EQ(light_ansi.subtle.fg, Color(K::DarkGray));
  const MessagePalette dark_ansi = palette_for(protocol::ThemeName::DarkAnsi);
  EXPECT_EQ(dark_ansi.subtle.fg, Color(K::White));
  // The casts cover the theme values 0 to 5, so the rules in this loop hold for the six themes
  // alike.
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
  // 6 is the first index past the last theme, and reading it falls back to Dark.
  set_current_theme_index(6);
  EXPECT_EQ(theme_colors(), palette_for(protocol::ThemeName::Dark));
  set_current_theme(protocol::ThemeName::Light);
  EXPECT_EQ(theme_colors(), palette_for(protocol::ThemeName::Light));
  // Puts the shared theme back to Dark, so that later tests do not see Light.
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
  // The name style is bold without a colour of its own, unlike the styles taken from the palette
  // above.
  EXPECT_EQ(s.name.add, term::Modifier::Bold);
  EXPECT_FALSE(s.name.fg);
}

}  // namespace
}  // namespace tavik::messages
