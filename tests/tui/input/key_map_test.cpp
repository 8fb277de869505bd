/*
 * Checks the path from a key press to a changed composer. map_key only reads the composer, the
 * footer focus and a snapshot, and returns an action; for text changes that action carries an edit
 * with the state before and after. Changing the composer is a second step, done by
 * apply_text_edit, undo or the cursor functions. The tables test the first step alone, while
 * type_keys joins both and feeds each result into the next key. Cursors are byte offsets
 * throughout, so a two-byte character moves them by 2.
 */
#include "tui/input/key_map.hpp"

#include <gtest/gtest.h>

#include "tui/input/composer_edit.hpp"

namespace tavik::tui::input {
namespace {

using term::KeyCode;
using term::KeyEvent;
namespace mods = term::mods;
using K = ComposerActionKind;

// The cursor is taken as given, even past the end of the text, so that a stale cursor can be
// tested.
ComposerState composer(std::string text, std::size_t cursor) {
  ComposerState c;
  c.text = std::move(text);
  c.cursor = cursor;
  return c;
}

// Shifted letters are spelled out by the caller in both ways: Ctrl+Shift+O is a capital O with the
// control and shift flags.
KeyEvent ch(char32_t c, term::Modifiers m = mods::kNone) { return KeyEvent::character(c, m); }
KeyEvent key(KeyCode code, term::Modifiers m = mods::kNone) { return KeyEvent::key(code, m); }

// Covers only which kind of action a key gives; what an edit holds is checked in the table of
// EditCase.
struct ActionCase {
  const char* name;
  KeyEvent key;
  bool footer_focus;
  K expected;
};

TEST(ComposerKeyMap, KeysGiveTheirActions) {
  // Some terminals report a key's release as well as its press; acting on both would type each
  // character twice.
  KeyEvent release = ch(U'a');
  release.kind = term::KeyKind::Release;
  KeyEvent repeat = key(KeyCode::Left);
  repeat.kind = term::KeyKind::Repeat;
  // Footer focus redirects Esc, Enter and the arrows, but Ctrl+End still scrolls the conversation
  // view. An added modifier makes a different key: Ctrl+B opens the background tasks and
  // Ctrl+Shift+B does nothing, whereas paste accepts Ctrl+V with or without Shift. Keys without a
  // meaning must give Ignored, not type their letter, as Ctrl+X and Alt+X show.
  const std::vector<ActionCase> cases = {
      {"release is ignored", release, false, K::Ignored},
      {"repeat acts like a press", repeat, false, K::CursorLeft},
      {"Esc", key(KeyCode::Esc), false, K::Escape},
      {"Esc with footer focus", key(KeyCode::Esc), true, K::FooterLeave},
      {"Enter with footer focus", key(KeyCode::Enter), true, K::FooterActivate},
      {"Up / Down", key(KeyCode::Up), false, K::CursorUp},
      {"Down with footer focus", key(KeyCode::Down), true, K::FooterDown},
      {"Right with footer focus", key(KeyCode::Right), true, K::FooterRight},
      {"Home", key(KeyCode::Home), false, K::LineStart},
      {"Ctrl+Home", key(KeyCode::Home, mods::kControl), false, K::ScrollToTop},
      {"Ctrl+End", key(KeyCode::End, mods::kControl), true, K::ScrollToBottom},
      {"PageUp", key(KeyCode::PageUp), false, K::PageUp},
      {"Shift+Tab", key(KeyCode::Tab, mods::kShift), false, K::CyclePermissionMode},
      {"BackTab", key(KeyCode::BackTab), false, K::CyclePermissionMode},
      {"Tab types", key(KeyCode::Tab), false, K::TextEdit},
      {"Ctrl+C", ch(U'c', mods::kControl), false, K::Interrupt},
      {"Ctrl+D", ch(U'd', mods::kControl), false, K::Interrupt},
      {"Ctrl+Z", ch(U'z', mods::kControl), false, K::Undo},
      {"Ctrl+O", ch(U'o', mods::kControl), false, K::ToggleTranscriptView},
      {"Ctrl+Shift+O is not the transcript view", ch(U'O', mods::kControl | mods::kShift), false, K::Ignored},
      {"Ctrl+E", ch(U'e', mods::kControl), false, K::ToggleVerbosity},
      {"Ctrl+B", ch(U'b', mods::kControl), false, K::BackgroundTasks},
      {"Ctrl+G", ch(U'g', mods::kControl), false, K::Ignored},
      {"Ctrl+Shift+B", ch(U'B', mods::kControl | mods::kShift), false, K::Ignored},
      {"Ctrl+V", ch(U'v', mods::kControl), false, K::Paste},
      {"Ctrl+Shift+V", ch(U'V', mods::kControl | mods::kShift), false, K::Paste},
      {"Alt+V", ch(U'v', mods::kAlt), false, K::PasteImage},
      {"Alt+Shift+O", ch(U'O', mods::kAlt | mods::kShift), false, K::ToggleFastMode},
      {"Ctrl+J", ch(U'j', mods::kControl), false, K::TextEdit},
      {"Ctrl+Alt+J", ch(U'j', mods::kControl | mods::kAlt), false, K::Ignored},
      {"Ctrl+X", ch(U'x', mods::kControl), false, K::Ignored},
      {"Alt+X", ch(U'x', mods::kAlt), false, K::Ignored},
      {"F5", KeyEvent::function(5), false, K::Ignored},
      {"Insert", key(KeyCode::Insert), false, K::Ignored},
  };
  const ComposerState c = composer("abc", 3);
  for (const auto& tc : cases) {
    // Comparing names makes a failure print readable actions, and the std::string on one side
    // makes it a comparison of characters.
    EXPECT_EQ(action_name(map_key(tc.key, c, tc.footer_focus, {}).kind), std::string(action_name(tc.expected)))
        << tc.name;
  }
}

struct EditCase {
  const char* name;
  std::string text;
  std::size_t cursor;
  KeyEvent key;
  K kind;
  std::string after_text;  // for Submit: the submitted text
  // Checked for TextEdit rows only; rows with another kind put 0 here without meaning.
  std::size_t after_cursor;
};

TEST(ComposerKeyMap, EditsGiveTextAndCursorAfter) {
  // A chip goes as a unit only when it is a numbered one right before the cursor. "one " is 4
  // bytes and "[Pasted text #1 +3 lines]" is 25, so Backspace at 29 leaves the cursor at 4.
  // "[Image]" has no number and loses just its bracket, from 8 to 7. After "ab\", Enter swaps the
  // backslash for the line break and the cursor stays at 3, while Shift+Enter adds one and moves
  // it to 4.
  const std::vector<EditCase> cases = {
      {"type a character", "ab", 1, ch(U'x'), K::TextEdit, "axb", 2},
      {"type a multi-byte character", "é", 2, ch(U'ü'), K::TextEdit, "éü", 4},
      {"fullwidth digit five types 5", "", 0, ch(U'\uFF15'), K::TextEdit, "5", 1},
      {"! in empty composer", "", 0, ch(U'!'), K::EnterShellMode, "", 0},
      {"? in empty composer", "", 0, ch(U'?'), K::ToggleHelp, "", 0},
      {"! in non-empty composer is typed", "a", 0, ch(U'!'), K::TextEdit, "!a", 1},
      {"? with a stale cursor is typed", "", 3, ch(U'?'), K::TextEdit, "?", 1},
      {"Backspace removes one character", "aé", 3, key(KeyCode::Backspace), K::TextEdit, "a", 1},
      {"Backspace at the start", "ab", 0, key(KeyCode::Backspace), K::TextEdit, "ab", 0},
      {"Backspace removes a whole text chip", "one [Pasted text #1 +3 lines] two", 29, key(KeyCode::Backspace),
       K::TextEdit, "one  two", 4},
      {"Backspace removes a whole image chip", "x[Image #2]", 11, key(KeyCode::Backspace), K::TextEdit, "x", 1},
      {"Backspace after [Image] removes the bracket only", "x[Image]", 8, key(KeyCode::Backspace), K::TextEdit,
       "x[Image", 7},
      {"Backspace after another bracketed word", "[Image #1] [note]", 17, key(KeyCode::Backspace), K::TextEdit,
       "[Image #1] [note", 16},
      {"Delete removes the character at the cursor", "aéb", 1, key(KeyCode::Delete), K::TextEdit, "ab", 1},
      {"Delete at the end", "ab", 2, key(KeyCode::Delete), K::TextEdit, "ab", 2},
      {"Enter submits", "hello", 5, key(KeyCode::Enter), K::Submit, "hello", 0},
      {"Enter on empty composer submits empty text", "", 0, key(KeyCode::Enter), K::Submit, "", 0},
      {"Enter after a backslash makes it the line break", "ab\\", 3, key(KeyCode::Enter), K::TextEdit, "ab\n", 3},
      {"Shift+Enter keeps the backslash", "ab\\", 3, key(KeyCode::Enter, mods::kShift), K::TextEdit, "ab\\\n", 4},
      {"Alt+Enter inserts a line break", "ab", 1, key(KeyCode::Enter, mods::kAlt), K::TextEdit, "a\nb", 2},
      {"Shift+Enter with footer focus", "ab", 2, key(KeyCode::Enter, mods::kShift), K::TextEdit, "ab\n", 3},
      {"Tab inserts a tab", "ab", 1, key(KeyCode::Tab), K::TextEdit, "a\tb", 2},
      {"Ctrl+J inserts a line break", "ab", 2, ch(U'J', mods::kControl), K::TextEdit, "ab\n", 3},
  };
  for (const auto& tc : cases) {
    const ComposerState c = composer(tc.text, tc.cursor);
    // Footer focus is switched on by the word "footer" in the row's name, so renaming a row can
    // change what it tests.
    const ComposerAction a = map_key(tc.key, c, std::string(tc.name).find("footer") != std::string::npos, {});
    // A wrong kind ends the whole test here, because the checks below read fields that depend on
    // the kind.
    ASSERT_EQ(std::string(action_name(a.kind)), action_name(tc.kind)) << tc.name;
    if (a.kind == K::Submit) {
      EXPECT_EQ(a.text, tc.after_text) << tc.name;
    } else if (a.kind == K::TextEdit) {
      // Keys that change nothing, such as Backspace at 0 or Delete at the end, must still bring an
      // edit, with equal text before and after.
      ASSERT_TRUE(a.edit.has_value()) << tc.name;
      EXPECT_EQ(a.edit->after_text, tc.after_text) << tc.name;
      EXPECT_EQ(a.edit->after_cursor, tc.after_cursor) << tc.name;
      EXPECT_EQ(a.edit->before_text, tc.text) << tc.name;
      EXPECT_EQ(a.edit->before_cursor, tc.cursor) << tc.name;
    } else if (a.kind == K::EnterShellMode) {
      EXPECT_EQ(a.text, "bash");
    }
  }
}

TEST(ComposerKeyMap, EditCarriesKeyFlagsAndSnapshot) {
  // Both flags differ from a fresh snapshot; with defaults, an edit that never received the
  // snapshot would pass too.
  EditSnapshot snap;
  snap.turn_active = true;
  snap.queued_text_present = true;
  const ComposerState c = composer("ab\\", 3);
  auto enter = map_key(key(KeyCode::Enter), c, false, snap);
  ASSERT_TRUE(enter.edit);
  EXPECT_TRUE(enter.edit->return_key);
  // The backslash is replaced, yet only the new line break counts as inserted text.
  EXPECT_EQ(enter.edit->inserted, "\n");
  EXPECT_EQ(enter.edit->snapshot, snap);
  auto back = map_key(key(KeyCode::Backspace), c, false, snap);
  EXPECT_TRUE(back.edit->backspace_key);
  EXPECT_EQ(back.edit->inserted, "");
  // The cursor is at the end, so nothing is deleted, but the edit still records which key was
  // pressed.
  auto del = map_key(key(KeyCode::Delete), c, false, snap);
  EXPECT_TRUE(del.edit->delete_key);
  auto tab = map_key(key(KeyCode::Tab), c, false, snap);
  EXPECT_FALSE(tab.edit->return_key);
  EXPECT_EQ(tab.edit->inserted, "\t");
  // Submitting carries no edit, so the kind must be known before the edit is dereferenced.
  EXPECT_TRUE(map_key(key(KeyCode::Enter), composer("", 0), false, snap).edit == std::nullopt);
}

// A typed sequence applied through the key map and the composer's own actions, as the event
// loop does for keys that stay in the composer.
ComposerState type_keys(ComposerState c, const std::vector<KeyEvent>& keys) {
  // Each key is mapped against the composer as the key before it left it. The composer is a copy,
  // so the starting state in a table row stays untouched.
  for (const auto& k : keys) {
    const ComposerAction a = map_key(k, c, false, {});
    switch (a.kind) {
      case K::TextEdit:
        apply_text_edit(c, *a.edit);
        break;
      case K::CursorLeft:
        cursor_left(c);
        break;
      case K::CursorRight:
        cursor_right(c);
        break;
      case K::LineStart:
        line_start(c);
        break;
      case K::LineEnd:
        line_end(c);
        break;
      case K::Undo:
        undo(c);
        break;
      case K::CursorUp:
        // False means that no queued prompt is waiting. The outcome is dropped here, so a sequence
        // that runs out of rows simply stays where it is.
        cursor_up(c, false);
        break;
      case K::CursorDown:
        cursor_down(c);
        break;
      // Actions that belong to the surrounding loop, such as Submit, have no effect here, so a
      // sequence containing Enter on plain text would not clear the composer.
      default:
        break;
    }
  }
  return c;
}

TEST(ComposerKeyMap, TypedSequencesEndInTheExpectedComposer) {
  struct SeqCase {
    const char* name;
    ComposerState start;
    std::vector<KeyEvent> keys;
    std::string text;
    std::size_t cursor;
  };
  // In the Up case the third line starts at byte 8, so 11 is column 3. "ef" has only two
  // characters, so the cursor stops at its end, 7; typing 1 brings it to column 3, and the next Up
  // lands before the d, where typing 2 leaves the cursor at 4. The chip "[Image #1]" is 10 bytes
  // and is crossed in one step, from 12 to 2 or from 0 to 10. Letters typed in a row are separate
  // undo steps.
  const std::vector<SeqCase> cases = {
      {"type, move left, type", composer("", 0), {ch('a'), ch('c'), key(KeyCode::Left), ch('b')}, "abc", 2},
      {"undo steps back one edit at a time",
       composer("", 0),
       {ch('a'), ch('b'), ch('c'), ch(U'z', mods::kControl), ch(U'z', mods::kControl)},
       "a",
       1},
      {"undo with nothing to undo", composer("x", 1), {ch(U'z', mods::kControl)}, "x", 1},
      {"Home and End stay on the logical line",
       composer("one\ntwo", 5),
       {key(KeyCode::Home), ch('>'), key(KeyCode::End), ch('<')},
       "one\n>two<",
       9},
      {"Left after a chip jumps to its start",
       composer("a [Image #1]", 12),
       {key(KeyCode::Left), ch('x')},
       "a x[Image #1]",
       3},
      {"Right on a chip's bracket jumps past it",
       composer("[Image #1]b", 0),
       {key(KeyCode::Right), ch('x')},
       "[Image #1]xb",
       11},
      {"Up and Down keep the column across logical lines",
       composer("abcd\nef\nghij", 11),
       {key(KeyCode::Up), ch('1'), key(KeyCode::Up), ch('2')},
       "abc2d\nef1\nghij",
       4},
      {"Backspace in shell mode on empty text", composer("", 0), {key(KeyCode::Backspace)}, "", 0},
  };
  for (const auto& tc : cases) {
    const ComposerState c = type_keys(tc.start, tc.keys);
    EXPECT_EQ(c.text, tc.text) << tc.name;
    EXPECT_EQ(c.cursor, tc.cursor) << tc.name;
  }
}

// When the cursor can't move by a row, the function does not act itself but tells the caller what
// the key should do instead.
TEST(ComposerKeyMap, UpAndDownFallBackWhenThereIsNoRow) {
  ComposerState c = composer("abc", 1);
  c.width = 10;
  EXPECT_EQ(cursor_up(c, false), VerticalOutcome::HistoryPrevious);
  // A queued prompt never takes a draft's place; only a blank composer takes it back.
  EXPECT_EQ(cursor_up(c, true), VerticalOutcome::HistoryPrevious);
  // Text made only of blanks and line breaks counts as blank too, so taking back a queued prompt
  // loses nothing that was written.
  for (const char* blank : {"", " \t\n "}) {
    ComposerState b = composer(blank, 0);
    EXPECT_EQ(cursor_up(b, true), VerticalOutcome::RecallQueued) << '"' << blank << '"';
  }
  EXPECT_EQ(cursor_down(c), VerticalOutcome::HistoryNext);
  // Down in an empty composer goes to the footer, where the same key with "abc" asked for the next
  // prompt.
  ComposerState empty;
  EXPECT_EQ(cursor_down(empty), VerticalOutcome::FocusFooter);

  ComposerState wrapped = composer("hello world", 8);  // "wo|rld" on the second screen row
  wrapped.width = 5;
  // At width 5 the text wraps at the blank, so the second row starts at byte 6 and 8 is column 2.
  // Up therefore goes to 2, and Down returns to 6 + 2 = 8, although the text holds no line break.
  EXPECT_EQ(cursor_up(wrapped, false), VerticalOutcome::Moved);
  EXPECT_EQ(wrapped.cursor, 2u);
  EXPECT_EQ(cursor_down(wrapped), VerticalOutcome::Moved);
  EXPECT_EQ(wrapped.cursor, 8u);
}

TEST(ComposerKeyMap, BackspaceLeavesShellModeOnlyWhenEmpty) {
  ComposerState c;
  c.mode = kBashMode;
  c.text = "l";
  c.cursor = 1;
  // The first Backspace empties the text and must keep the mode; only the next one leaves it. On
  // empty text the key still maps to an edit, so apply_text_edit has to act on an edit that
  // changes no text.
  c = type_keys(c, {key(KeyCode::Backspace)});
  EXPECT_EQ(c.mode, kBashMode);
  c = type_keys(c, {key(KeyCode::Backspace)});
  EXPECT_EQ(c.mode, kPromptMode);
}

TEST(ComposerKeyMap, APasteBecomesAChipThatOneBackspaceRemoves) {
  ComposerState c = composer("see ", 4);
  // The chip counts line breaks, not lines: five lines have four breaks, hence "+4 lines". It
  // takes number 1, so the next paste gets 2.
  paste_text(c, "a\nb\nc\nd\ne");
  EXPECT_EQ(c.text, "see [Pasted text #1 +4 lines]");
  ASSERT_EQ(c.pasted_contents.size(), 1u);
  EXPECT_EQ(c.next_paste_id, 2u);
  c = type_keys(c, {key(KeyCode::Backspace)});
  EXPECT_EQ(c.text, "see ");
  // Removing the chip was one edit, so a single undo brings its whole text back.
  c = type_keys(c, {ch(U'z', mods::kControl)});
  EXPECT_EQ(c.text, "see [Pasted text #1 +4 lines]");

  ComposerState empty;
  // A leading "!" pasted into an empty composer switches to shell mode and is taken out of the
  // text; a short single line stays plain text instead of becoming a chip.
  paste_text(empty, "!git status");
  EXPECT_EQ(empty.text, "git status");
  EXPECT_EQ(empty.mode, kBashMode);
}

}  // namespace
}  // namespace tavik::tui::input
