/*
 * Checks how key descriptions such as "ctrl-c" become display text, first the spelling of keys,
 * then the modifier names of each platform, and last the full hint with its action. The key style
 * is passed in nearly everywhere, so the results for all three platforms can be checked on any one
 * of them. The hint tests build on the same key layout and add the words around it.
 */
#include "design-system/shortcut_hint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::design_system::shortcut_hint {
namespace {

constexpr auto kMac = KeyLabelStyle::Mac;
constexpr auto kLinux = KeyLabelStyle::Linux;
constexpr auto kWindows = KeyLabelStyle::Windows;

TEST(ShortcutHint, KeyDescriptionsTakeTheirDisplayForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks part the text into words laid out one by one, so "ctrl - c" is three words and its dash
  // stays. A dash joins a chord only when a modifier comes first: "ctrl-c" splits, "x-ray" does
  // not. Plus signs split before dashes are looked at, so "shift+page-down" leaves "page-down"
  // whole and it becomes PageDown, while "ctrl-page-down" breaks into three pieces and loses the
  // key name.
  const std::vector<Case> cases = {
      {"ctrl+o", "Ctrl+O"},
      {"shift+tab", "Shift+Tab"},
      {"shift+↓", "Shift+↓"},
      {"ctrl + k", "Ctrl+K"},            // blanks around a plus sign are glue
      {"ctrl\u00A0+\u3000k", "Ctrl+K"},  // so are other Unicode blanks
      {"ctrl - c", "Ctrl - C"},          // a spaced dash is not a chord
      {"ctrl-c", "Ctrl+C"},
      {"Ctrl-Shift-K", "Ctrl+Shift+K"},
      {"x-ray", "x-ray"},
      {"page-down", "PageDown"},
      {"page_down", "PageDown"},
      {"PAGEUP", "PageUp"},
      {"-x", "-x"},
      {"ctrl-page-down", "Ctrl+page+down"},   // every dash of a modifier-led word
      {"shift+page-down", "Shift+PageDown"},  // "shift+page" before the dash is no modifier
      {"ENTER", "Enter"},
      {"Enter", "Enter"},
      {"return", "Return"},
      {"del", "Delete"},
      {"escape", "Esc"},
      {"space", "Space"},
      {"f12", "F12"},
      {"F5", "F5"},
      {"fx", "fx"},
      {"f", "F"},
      {"1", "1"},
      {"up/down", "up/down"},
      {"esc/q", "Esc/Q"},
      {"ctrl+/", "Ctrl+/"},
      {"ctrl++", "Ctrl++"},  // empty pieces take part in the join
      {"ctrl+o ctrl+e", "Ctrl+O Ctrl+E"},
      {"  ctrl+o   ctrl+e  ", "Ctrl+O Ctrl+E"},
      {"PgDn", "PgDn"},  // unknown names come back as given
      {"ctrl+é", "Ctrl+é"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(layout_hint_line(c.in, kLinux, "+"), c.out) << c.in;
  // The separator goes between the pieces of a chord and may hold blanks itself; these do not
  // split the result into words again.
  EXPECT_EQ(layout_hint_line("ctrl+shift+k", kLinux, " + "), "Ctrl + Shift + K");
}

TEST(ShortcutHint, ModifiersAreNamedForThePlatform) {
  struct Case {
    const char* in;
    const char* mac;
    // GNU dialects of C++ predefine linux as a macro, so a field with that plain name would not
    // compile there.
    const char* linux_name;
    const char* windows;
  };
  // "cmd" and "super" agree only on Mac. Elsewhere "cmd" turns into Ctrl, while "super" and "meta"
  // name the system key, Meta on Linux and Win on Windows.
  const std::vector<Case> cases = {
      {"cmd+k", "Cmd+K", "Ctrl+K", "Ctrl+K"},
      {"command+k", "Cmd+K", "Ctrl+K", "Ctrl+K"},
      {"alt+enter", "Option+Enter", "Alt+Enter", "Alt+Enter"},
      {"option-x", "Option+X", "Alt+X", "Alt+X"},
      {"super+l", "Cmd+L", "Meta+L", "Win+L"},
      {"meta+l", "Cmd+L", "Meta+L", "Win+L"},
      {"control+c", "Ctrl+C", "Ctrl+C", "Ctrl+C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_hint_line(c.in, kMac, "+"), c.mac) << c.in;
    EXPECT_EQ(layout_hint_line(c.in, kLinux, "+"), c.linux_name) << c.in;
    EXPECT_EQ(layout_hint_line(c.in, kWindows, "+"), c.windows) << c.in;
  }
}

TEST(ShortcutHint, AHintIsTheKeyAndItsActionUnchanged) {
  const ShortcutHint plain = render_shortcut_hints("ctrl+o", "expand", false, kLinux);
  EXPECT_EQ(plain.prefix, "");
  EXPECT_EQ(plain.key, "Ctrl+O");
  EXPECT_EQ(plain.action, " to expand");
  EXPECT_EQ(plain.text, "Ctrl+O to expand");
  // The flag wraps the hint in parentheses, with the closing one carried by the action, so prefix,
  // key and action joined in that order give the text.
  const ShortcutHint cycle = render_shortcut_hints("shift+tab", "cycle", true, kLinux);
  EXPECT_EQ(cycle.prefix, "(");
  EXPECT_EQ(cycle.action, " to cycle)");
  EXPECT_EQ(cycle.text, "(Shift+Tab to cycle)");
  EXPECT_EQ(render_shortcut_hints("ctrl+b", "run in background", false, kLinux).text, "Ctrl+B to run in background");
  // The action is never case-mapped, trimmed or shortened.
  EXPECT_EQ(render_shortcut_hints("esc", " Close ALL ", false, kLinux).text, "Esc to  Close ALL ");
  // No style is passed here. "ctrl" reads Ctrl in all three, so the expected text does not depend
  // on which one applies.
  EXPECT_EQ(hint_text("ctrl+o", "expand"), "Ctrl+O to expand");
}

}  // namespace
}  // namespace tavik::design_system::shortcut_hint
