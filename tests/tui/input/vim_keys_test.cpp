// Vim editing of the composer: what a key sequence does to the text, the cursor and the mode.

#include "tui/input/vim_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tui::input {
namespace {

// Keys as vim users write them: plain characters, "<Esc>", "<BS>", "<Del>", "<Enter>", "<C-c>".
std::vector<term::KeyEvent> keys_of(const std::string& spec) {
  // A name that matches none of the checks below adds no key, so a new name must be added here
  // before a case can use it.
  std::vector<term::KeyEvent> out;
  // The loop has no step of its own because a named key takes several characters of the spec and a
  // plain one takes a single character.
  for (std::size_t i = 0; i < spec.size();) {
    if (spec[i] == '<') {
      const std::size_t end = spec.find('>', i);
      const std::string name = spec.substr(i + 1, end - i - 1);
      if (name == "Esc") out.push_back(term::KeyEvent::key(term::KeyCode::Esc));
      if (name == "BS") out.push_back(term::KeyEvent::key(term::KeyCode::Backspace));
      if (name == "Del") out.push_back(term::KeyEvent::key(term::KeyCode::Delete));
      if (name == "Enter") out.push_back(term::KeyEvent::key(term::KeyCode::Enter));
      if (name == "C-c") out.push_back(term::KeyEvent::character(U'c', term::mods::kControl));
      i = end + 1;
    } else {
      // Each byte becomes one key, so typed keys are limited to ASCII. The cast keeps a high byte
      // from being sign-extended into a huge character value.
      out.push_back(term::KeyEvent::character(static_cast<unsigned char>(spec[i])));
      ++i;
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::string text;
  // A byte offset into text, as the insertion in the test loop shows.
  std::size_t cursor;
  std::string keys;  // from NORMAL mode
  std::string want_text;
  std::size_t want_cursor;
  VimMode want_mode;
};

TEST(VimKeys, NormalModeCommandsEditTheComposer) {
  // NORMAL mode keeps the cursor on a character, which explains many of the expected offsets. For
  // "cwuno<Esc>", cw removes "one", typing leaves the cursor at 3 and Esc steps back to 2. For
  // "Gxggx", G goes to the "c" at 4 and x leaves "a\nb\n", then gg returns to 0 and x removes the
  // "a".
  const std::vector<Case> cases = {
      {"x deletes under the cursor", "hello", 1, "x", "hllo", 1, VimMode::Normal},
      {"x at the last character keeps the cursor on a character", "ab", 1, "x", "a", 0, VimMode::Normal},
      {"dw deletes a word and its blanks", "one two three", 0, "dw", "two three", 0, VimMode::Normal},
      {"dw stops at the end of the line", "one\ntwo", 0, "dw", "\ntwo", 0, VimMode::Normal},
      {"cw changes to the word's end", "one two", 0, "cwuno<Esc>", "uno two", 2, VimMode::Normal},
      {"dd deletes the middle line", "a\nb\nc", 2, "dd", "a\nc", 2, VimMode::Normal},
      {"dd on the last line takes the break before it", "a\nb", 2, "dd", "a", 0, VimMode::Normal},
      {"dd on the only line empties the composer", "solo", 2, "dd", "", 0, VimMode::Normal},
      {"D deletes to the line's end", "keep this|drop", 9, "D", "keep this", 8, VimMode::Normal},
      {"cc keeps the indentation", "  old", 3, "ccnew<Esc>", "  new", 4, VimMode::Normal},
      {"w and e move by words, punctuation apart", "foo.bar baz", 0, "wx", "foobar baz", 3, VimMode::Normal},
      {"e lands on a word's last character", "foo bar", 0, "ex", "fo bar", 2, VimMode::Normal},
      {"b goes back to a word's start", "foo bar", 6, "bx", "foo ar", 4, VimMode::Normal},
      {"0 and $ reach the line's ends", "abc", 1, "$x0x", "b", 0, VimMode::Normal},
      {"A appends at the line's end", "ab", 0, "Ac", "abc", 3, VimMode::Insert},
      {"a appends after the cursor", "ac", 0, "a", "ac", 1, VimMode::Insert},
      {"I inserts before the first non-blank", "  x", 2, "I", "  x", 2, VimMode::Insert},
      {"o opens a line below", "a\nb", 0, "o", "a\n\nb", 2, VimMode::Insert},
      {"O opens a line above", "a", 0, "O", "\na", 0, VimMode::Insert},
      {"r replaces one character", "cat", 0, "rb", "bat", 0, VimMode::Normal},
      {"u undoes the last change", "one two", 0, "dwu", "one two", 0, VimMode::Normal},
      {"gg and G jump to the text's ends", "a\nb\nc", 2, "Gxggx", "\nb\n", 0, VimMode::Normal},
      {"letters that are no command type nothing", "abc", 0, "zqy", "abc", 0, VimMode::Normal},
      {"Esc cancels a pending operator", "abc", 0, "d<Esc>x", "bc", 0, VimMode::Normal},
      {"Backspace moves left without deleting", "abc", 2, "<BS>x", "ac", 1, VimMode::Normal},
      {"multi-byte characters are deleted whole", "h\u00e9llo", 1, "x", "hllo", 1, VimMode::Normal},
  };
  for (const Case& c : cases) {
    ComposerState composer;
    composer.text = c.text;
    composer.cursor = c.cursor;
    // Each row starts with fresh state, so neither a half-typed command nor an undo step can leak
    // in from the row before.
    VimState vim{VimMode::Normal, 0};
    for (const auto& key : keys_of(c.keys)) {
      if (handle_vim_key(vim, composer, key) == VimKeyResult::PassThrough) {
        // INSERT mode's typing is the composer's own; the test types what vim hands on.
        ASSERT_EQ(key.code, term::KeyCode::Char) << c.name;
        // A single byte goes in and the cursor moves by one, which is right only because keys_of
        // yields one key per byte.
        composer.text.insert(composer.cursor, 1, static_cast<char>(key.ch));
        ++composer.cursor;
      }
    }
    EXPECT_EQ(composer.text, c.want_text) << c.name;
    EXPECT_EQ(composer.cursor, c.want_cursor) << c.name;
    EXPECT_EQ(vim.mode, c.want_mode) << c.name;
    // No row may end with a command half typed, or the next key the user presses would be read as
    // its second part.
    EXPECT_EQ(vim.pending, 0u) << c.name;
  }
}

// What vim editing leaves to the composer's usual keys: Enter sends, Ctrl chords act, Esc in
// NORMAL mode stops a turn; INSERT mode hands on everything but Esc.
TEST(VimKeys, KeysVimDoesNotClaimGoOn) {
  // The cursor starts past the last character, a place that INSERT mode allows and NORMAL mode
  // does not.
  ComposerState composer;
  composer.text = "hi";
  composer.cursor = 2;
  VimState vim{VimMode::Insert, 0};
  // Even "x" and Backspace leave the text alone here: passing a key on means vim has not applied
  // it, so the composer must.
  for (const auto& key : keys_of("x<Enter><BS><C-c>"))
    EXPECT_EQ(handle_vim_key(vim, composer, key), VimKeyResult::PassThrough);
  EXPECT_EQ(handle_vim_key(vim, composer, keys_of("<Esc>")[0]), VimKeyResult::Handled);
  EXPECT_EQ(vim.mode, VimMode::Normal);
  EXPECT_EQ(composer.cursor, 1u) << "leaving INSERT steps back onto the last character";
  // Esc now passes through because nothing is pending. In the table's "d<Esc>x" row it is handled
  // instead, as it has an operator to cancel.
  for (const auto& key : keys_of("<Enter><C-c><Esc>"))
    EXPECT_EQ(handle_vim_key(vim, composer, key), VimKeyResult::PassThrough);
  EXPECT_EQ(composer.text, "hi");
  // On terminals that report releases, each key arrives twice. If the release counted in NORMAL
  // mode, this one would delete the "i" under the cursor.
  term::KeyEvent release = term::KeyEvent::character(U'x');
  release.kind = term::KeyKind::Release;
  EXPECT_EQ(handle_vim_key(vim, composer, release), VimKeyResult::PassThrough);
  EXPECT_EQ(composer.text, "hi");
}

}  // namespace
}  // namespace tavik::tui::input
