// The wizard's one-line text field: edits by character (not byte), the keys it takes and ignores,
// and how it is drawn focused, empty and masked.

#include "tui/onboarding/text_field.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::onboarding {
namespace {

// Checks the text field's own edit methods first, then the two functions around it:
// apply_field_key for key events and push_field_spans for drawing. The cursor is a byte offset
// that has to stay on a character boundary, so the cases mix one-, two- and four-byte characters.
// joined ends each span with a bar, so the drawing checks pin where spans break as well as their
// text.
term::KeyEvent typed(char32_t c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::character(c, m); }
term::KeyEvent pressed(term::KeyCode c) { return term::KeyEvent::key(c); }

std::string joined(const term::Line& line) {
  std::string out;
  for (const auto& s : line.spans) out += s.content + "|";
  return out;
}

TEST(TextField, EditsWholeCharacters) {
  TextField f;
  f.set("a\xC3\xA9");  // a, é
  f.move_left();
  EXPECT_EQ(f.cursor, 1u);
  f.move_left();
  // The move before this one already reaches 0, so this one must stay there.
  f.move_left();
  EXPECT_EQ(f.cursor, 0u);
  TextField empty;
  empty.move_right();
  EXPECT_EQ(empty.cursor, 0u);

  TextField emoji;
  emoji.set("x\xF0\x9F\x98\x80");
  emoji.delete_backward();
  EXPECT_EQ(emoji.text, "x");

  TextField mid;
  mid.set("ac");
  mid.move_left();
  mid.insert_char(U'\u00e9');
  EXPECT_EQ(mid.text, "a\xC3\xA9" "c");
  // One byte for the a plus two for the inserted é; the c behind it is not passed.
  EXPECT_EQ(mid.cursor, 3u);
  mid.delete_forward();
  EXPECT_EQ(mid.text, "a\xC3\xA9");

  struct Case {
    term::KeyEvent key;
    std::string text;
    bool taken;
  };
  // Ctrl+U clears the field only as a lowercase u, with or without Shift. A key that is not taken
  // must leave the text as it was.
  const Case cases[] = {
      {typed(U'u', term::mods::kControl), "", true},
      {typed(U'u', term::mods::kControl | term::mods::kShift), "", true},
      {typed(U'U', term::mods::kControl | term::mods::kShift), "key", false},
      {typed(U'a', term::mods::kControl), "key", false},
      {typed(U'x', term::mods::kAlt), "key", false},
      {typed(U'x', term::mods::kSuper), "key", false},
      {typed(U'K', term::mods::kShift), "keyK", true},
      {pressed(term::KeyCode::Tab), "key", false},
      {pressed(term::KeyCode::Enter), "key", false},
  };
  for (const Case& c : cases) {
    TextField k;
    k.set("key");
    EXPECT_EQ(apply_field_key(k, c.key), c.taken);
    EXPECT_EQ(k.text, c.text);
  }
}

TEST(TextField, DrawsCursorPlaceholderAndMask) {
  const term::Style plain;
  TextField f;
  term::Line focused_empty;
  push_field_spans(focused_empty, f, true, "name", plain, plain, plain);
  EXPECT_EQ(joined(focused_empty), " | (name)|");
  EXPECT_TRUE(focused_empty.spans[0].style.add & term::Modifier::Reversed);
  term::Line unfocused_empty;
  push_field_spans(unfocused_empty, f, false, "name", plain, plain, plain);
  EXPECT_EQ(joined(unfocused_empty), "(name)|");

  f.set("sk-123");
  f.move_left();
  term::Line masked;
  push_field_spans(masked, f, true, "key", plain, plain, plain, true);
  // The cursor sits on the sixth character: five bullets before it, one under it, and an empty
  // span after it.
  EXPECT_EQ(joined(masked), "•••••|•||");
  term::Line shown;
  push_field_spans(shown, f, false, "key", plain, plain, plain);
  EXPECT_EQ(joined(shown), "sk-123|");
}

}  // namespace
}  // namespace tavik::tui::onboarding
