/*
 * Checks two functions that map a composer snapshot to a set of effects. text_change_effects
 * compares new text with old and reports the text to store and any switch of mode; key_effects
 * looks at a key before it edits anything.
 */
#include "promptinput/input_event.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::promptinput::input_event {
namespace {

TEST(InputEvent, TextChangesSwitchToShellInputTurnTabsIntoSpacesAndToggleTheHelp) {
  using K = TextChangeKind;
  using M = ModeRequest;
  struct Case {
    const char* name;
    std::string_view new_text, old_text;
    std::size_t old_cursor;
    TextChangeEffects expected;
  };
  // What was inserted decides the mode. A single "!" at cursor 0 asks for Bash and gives no text
  // to store. Several bytes starting with "!" do so only in an empty composer, where the mark is
  // dropped and the tab becomes four spaces; "!abls" over "ls" inserts three bytes and stays text.
  // "?" toggles the help only when it is the whole text.
  const std::vector<Case> cases = {
      {"lone ?", "?", "", 0, {K::ToggleHelp, std::nullopt, false, M::NoChange}},
      {"! typed before text", "!ls -l", "ls -l", 0, {K::TextEdit, std::nullopt, false, M::Bash}},
      {"! typed into an empty composer", "!", "", 0, {K::TextEdit, std::nullopt, false, M::Bash}},
      {"! typed mid-text is a character", "ls !x", "ls x", 3, {K::TextEdit, "ls !x", true, M::NoChange}},
      {"several bytes starting with ! into empty", "!git\tlog", "", 0, {K::Replace, "git    log", true, M::Bash}},
      {"several bytes starting with ! before text", "!abls", "ls", 0, {K::TextEdit, "!abls", true, M::NoChange}},
      {"typed tab", "a\tb", "ab", 1, {K::TextEdit, "a    b", true, M::NoChange}},
      {"nothing changed", "same", "same", 4, {K::TextEdit, "same", false, M::NoChange}},
      {"? with more text is typed", "a?", "a", 1, {K::TextEdit, "a?", true, M::NoChange}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_change_effects({c.new_text, c.old_text, c.old_cursor}), c.expected) << c.name;
  }
}

TEST(InputEvent, KeyEffectsLeaveShellInputAtTheStartAndCloseTheHelp) {
  struct Case {
    const char* name;
    KeySnapshot key;
    KeyEffects expected;
  };
  // The expected fields are new text with cursor, leaving shell input, and closing the help; {}
  // means no effect. Backspace or Delete at cursor 0 sets both flags even with no help shown,
  // while at cursor 2 it is an ordinary edit. An open dialog suppresses even that. The picker row
  // inserts the tab at cursor 1, so "@sr" becomes "@\tsr" with the cursor at 2, and the tab is not
  // turned into spaces.
  const std::vector<Case> cases = {
      {"Backspace at the start", {.text = "ls", .cursor = 0, .key = EditKey::Backspace}, {std::nullopt, true, true}},
      {"Delete at the start", {.text = "ls", .cursor = 0, .key = EditKey::Delete}, {std::nullopt, true, true}},
      {"Backspace after text", {.text = "ls", .cursor = 2, .key = EditKey::Backspace}, {}},
      {"a dialog takes everything",
       {.text = "", .cursor = 0, .dialog_open = true, .key = EditKey::Backspace},
       {}},
      {"Tab in an open picker is typed",
       {.inserted = "\t", .text = "@sr", .cursor = 1, .picker_open = true},
       {TextAndCursor{"@\tsr", 2}, false, false}},
      {"Enter closes the help",
       {.text = "x", .cursor = 1, .key = EditKey::Enter, .help_shown = true},
       {std::nullopt, false, true}},
      {"Backspace in an empty composer closes the help",
       {.text = "", .cursor = 0, .key = EditKey::Backspace, .help_shown = true, .composer_empty = true},
       {std::nullopt, true, true}},
      {"Backspace in text leaves the help open",
       {.text = "ab", .cursor = 2, .key = EditKey::Backspace, .help_shown = true},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(key_effects(c.key), c.expected) << c.name;
}

}  // namespace
}  // namespace tavik::promptinput::input_event
