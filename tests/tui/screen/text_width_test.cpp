/*
 * Covers the helpers that measure, shorten and pad text by terminal columns, and the palette and
 * shimmer colours used when drawing it. Both truncating functions return fitting text whole and
 * otherwise make room for their mark first, then add whole characters while they fit. Some symbols
 * count as one column when checking the fit but as two when cutting, so the result stays within
 * the budget on terminals that draw them wide. Colours are looked up by role and theme number,
 * with unknown themes drawn as theme 0.
 */
#include "tui/screen/text_width.hpp"

#include <gtest/gtest.h>

#include "tui/screen/palette.hpp"

namespace tavik::tui::screen {
namespace {

// The mark takes one column of the budget. For "漢字漢" in 4 columns 3 are left, which hold one wide
// character and not half of another. Four triangles pass whole at 4, yet at 3 each counts two, so
// only one stays before the mark. An invalid byte becomes U+FFFD and costs a column.
TEST(TruncateEnd, CutsAtWholeCharactersAndMarksTheCut) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t budget;
    std::string want;
  } cases[] = {
      {"fits exactly", "hello", 5, "hello"},
      {"ascii over budget", "hello world", 5, "hell…"},
      {"zero budget", "hello", 0, ""},
      {"empty text", "", 3, ""},
      {"empty text zero budget", "", 0, ""},
      {"cjk keeps two columns of room", "漢字漢字漢字漢", 6, "漢字…"},
      {"cjk never splits a wide char", "漢字漢", 4, "漢…"},
      {"triangles cut as two columns", "▶▶▶▶", 3, "▶…"},
      {"triangles pass whole when the tables fit", "▶▶▶▶", 4, "▶▶▶▶"},
      {"combining mark stays with its letter", "e\u0301e\u0301e\u0301x", 3, "e\u0301e\u0301…"},
      {"invalid bytes never leak out", std::string("ab\xff\xfe") + "cdef", 4, "ab\uFFFD…"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_width::truncate_end(c.text, c.budget), c.want) << c.name;
}

// With a budget of 3 or less only full stops are returned, as many as the budget allows. At 8
// columns 5 are left for text, and a third wide character would need 6, so the result is the same
// as at 7.
TEST(TruncateWithEllipsis, LeavesRoomForThreeFullStops) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t budget;
    std::string want;
  } cases[] = {
      {"eight letters to six", "abcdefgh", 6, "abc..."},
      {"fits", "abcdefgh", 8, "abcdefgh"},
      {"zero budget", "abcdefgh", 0, ""},
      {"budget three", "abcde", 3, "..."},
      {"budget two", "abcde", 2, ".."},
      {"budget one", "abcde", 1, "."},
      {"wide characters at seven", "漢字漢字漢字", 7, "漢字..."},
      {"wide characters at eight", "漢字漢字漢字", 8, "漢字..."},
      {"combining mark stays with its letter", "abéfghij", 6, "abé..."},
      {"triangle counts two when cut", "ab▶cdef", 6, "ab..."},
      {"a media-control symbol counts two when cut", "ab\u23F5cdef", 6, "ab..."},
  };
  for (const Case& c : cases) EXPECT_EQ(text_width::truncate_with_ellipsis(c.text, c.budget), c.want) << c.name;
}

TEST(PadWideGlyphs, AddsOneSpacePerGlyphDrawnTwoColumnsWide) {
  // The extra spaces go to the end of the string and not behind each glyph: two check marks give
  // two blanks after the last one.
  EXPECT_EQ(text_width::pad_wide_glyphs("✔ done ✔"), "✔ done ✔  ");
  EXPECT_EQ(text_width::pad_wide_glyphs("⏸"), "⏸ ");
  EXPECT_EQ(text_width::pad_wide_glyphs("⏵⏵"), "⏵⏵");
  EXPECT_EQ(text_width::pad_wide_glyphs("plain"), "plain");
  // Control characters, both the escape and the C1 range example, take no column at all.
  EXPECT_EQ(text_width::glyph_width(U'\x1b'), 0);
  EXPECT_EQ(text_width::glyph_width(U'\u0085'), 0);
  EXPECT_EQ(text_width::glyph_width(U'\u23F9'), 2);
  EXPECT_EQ(text_width::glyph_width(U'漢'), 2);
}

TEST(Palette, RolesResolvePerThemeAndUnknownThemesDrawAsDark) {
  // Themes 0 to 3 and 5 share one blue, while theme 4 names a terminal colour in place of RGB
  // values.
  EXPECT_EQ(role_spec(Role::Blue, 5), "rgb(106,155,204)");
  for (int theme = 0; theme < 4; ++theme) EXPECT_EQ(role_spec(Role::Blue, theme), "rgb(106,155,204)");
  EXPECT_EQ(role_spec(Role::Blue, 4), "ansi:blueBright");
  EXPECT_EQ(role_spec(Role::Inactive, 4), role_spec(Role::Subtle, 4));
  EXPECT_EQ(role_spec(Role::Inactive, 5), role_spec(Role::Subtle, 5));
  EXPECT_EQ(role_entry(Role::Amber), 40u);
  EXPECT_EQ(role_entry(Role::Pink), 1u);

  Palette dark = Palette::for_theme(0);
  Palette bogus = Palette::for_theme(17);
  Palette negative = Palette::for_theme(-1);
  // Goes through each role by number, so it relies on the values running from 0 to kRoleCount - 1
  // without gaps.
  for (std::size_t r = 0; r < kRoleCount; ++r) {
    EXPECT_EQ(bogus.color(Role(r)), dark.color(Role(r)));
    EXPECT_EQ(negative.color(Role(r)), dark.color(Role(r)));
  }
  EXPECT_EQ(dark.color(Role::Brand), term::Color::rgb(215, 119, 87));
  EXPECT_EQ(Palette::for_theme(5).color(Role::Text), term::Color(term::Color::Kind::White));
  EXPECT_EQ(Palette::for_theme(4).color(Role::Inactive), term::Color(term::Color::Kind::DarkGray));
}

// The hue moves 60 degrees every 250 ms, so a full turn takes 1500 ms and two turns fit before it
// settles: 500 ms is 120 degrees, green, and 2999 ms is almost back at red. From 3000 ms on the
// colour is grey, and a stopped shimmer is grey at once, whatever the time.
TEST(ShimmerColor, CyclesTheHueForThreeSecondsThenSettles) {
  struct Case {
    std::uint64_t ms;
    bool stopped;
    term::Color want;
  } cases[] = {
      {0, false, term::Color::rgb(224, 82, 82)},    {250, false, term::Color::rgb(224, 224, 82)},
      {500, false, term::Color::rgb(82, 224, 82)},  {750, false, term::Color::rgb(82, 224, 224)},
      {1000, false, term::Color::rgb(82, 82, 224)}, {1250, false, term::Color::rgb(224, 82, 224)},
      {2999, false, term::Color::rgb(224, 82, 82)}, {3000, false, term::Color::rgb(153, 153, 153)},
      {0, true, term::Color::rgb(153, 153, 153)},
  };
  for (const Case& c : cases) EXPECT_EQ(shimmer_color(c.stopped, c.ms), c.want) << c.ms << " ms";
}

}  // namespace
}  // namespace tavik::tui::screen
