/*
 * Turns one key event at a time into an edit of the composer's text and cursor, according to the
 * current mode. The small functions come first: they take the text and a byte offset and return
 * another offset, stepping over whole UTF-8 characters. The editing helpers build on them and save
 * an undo snapshot before they change the text. handle_vim_key ties both together: it leaves
 * INSERT on Esc, runs NORMAL commands, and keeps the first key of a two-key command in vim.pending
 * until the next character key arrives.
 */
#include "tui/input/vim_keys.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/text/text.hpp"
#include "tui/input/composer_edit.hpp"

namespace tavik::tui::input {
namespace {

// Word motions treat a run of characters of one class as a unit, so "foo.bar" is three units:
// "foo", "." and "bar".
enum class CharClass : std::uint8_t { Blank, Word, Punct };

CharClass class_at(const std::string& t, std::size_t p) {
  const char32_t c = text::decode_at(t, p).scalar;
  if (text::is_white_space(c)) return CharClass::Blank;
  // Non-blank characters outside ASCII count as word characters, so accented words are not split.
  // Setting bit 0x20 maps A-Z onto a-z, which lets one range test cover both cases.
  if (c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
    return CharClass::Word;
  return CharClass::Punct;
}

std::size_t next(const std::string& t, std::size_t p) { return p >= t.size() ? t.size() : text::next_char_boundary(t, p); }
std::size_t prev(const std::string& t, std::size_t p) { return p == 0 ? 0 : text::prev_char_boundary(t, p); }

std::size_t line_begin(const std::string& t, std::size_t p) {
  if (p == 0) return 0;
  // The search starts before p, so an offset on a line break belongs to the line that break ends.
  // In "ab\ncd", offset 2 gives 0 and offset 3 gives 3. The check for 0 above keeps p - 1 from
  // wrapping around.
  const std::size_t nl = t.rfind('\n', p - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t line_finish(const std::string& t, std::size_t p) {
  // The result is the offset of the line break itself, or the text size on the last line, so it
  // serves as the exclusive end of the line's characters.
  const std::size_t nl = t.find('\n', p);
  return nl == std::string::npos ? t.size() : nl;
}

std::size_t first_non_blank(const std::string& t, std::size_t p) {
  std::size_t i = line_begin(t, p);
  const std::size_t end = line_finish(t, p);
  while (i < end && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i;
}

// `w`: the start of the next word (a run of word characters or of punctuation); line breaks
// count as blanks.
std::size_t word_forward(const std::string& t, std::size_t p) {
  if (p >= t.size()) return t.size();
  const CharClass start = class_at(t, p);
  if (start != CharClass::Blank) {
    while (p < t.size() && class_at(t, p) == start) p = next(t, p);
  }
  while (p < t.size() && class_at(t, p) == CharClass::Blank) p = next(t, p);
  return p;
}

// `e`: the last character of this word or the next one.
std::size_t word_end(const std::string& t, std::size_t p) {
  if (p >= t.size()) return t.size();
  // Stepping off the current character first lets a repeated `e` advance when the cursor already
  // stands on a word's end. In "foo bar", offset 2 gives 6.
  p = next(t, p);
  while (p < t.size() && class_at(t, p) == CharClass::Blank) p = next(t, p);
  // With only blanks left there is no word to end on, and the text size is returned, which is past
  // the last character; callers have to allow for it.
  if (p >= t.size()) return t.size();
  const CharClass c = class_at(t, p);
  std::size_t last = p;
  while (p < t.size() && class_at(t, p) == c) {
    last = p;
    p = next(t, p);
  }
  return last;
}

// `b`: the start of this word, or of the one before when already at a start.
std::size_t word_back(const std::string& t, std::size_t p) {
  if (p == 0) return 0;
  // The step back comes first so that a cursor at a word's start leaves that word. In "foo bar",
  // offset 4 moves to the blank at 3, then to 2, and ends at 0.
  p = prev(t, p);
  while (p > 0 && class_at(t, p) == CharClass::Blank) p = prev(t, p);
  const CharClass c = class_at(t, p);
  while (p > 0 && class_at(t, prev(t, p)) == c) p = prev(t, p);
  return p;
}

// Must run before the text or cursor changes, since the entry holds the state that undo returns
// to.
void remember(ComposerState& c) { c.undo_stack.push_back(UndoEntry{c.text, c.cursor}); }

// Removes [from, to) (in either order) and leaves the cursor at its start.
void erase(ComposerState& c, std::size_t from, std::size_t to) {
  if (from > to) std::swap(from, to);
  to = std::min(to, c.text.size());
  // An empty range leaves the cursor alone and adds no undo entry, so a command with nothing to
  // remove does not cost the user an undo step.
  if (from >= to) return;
  remember(c);
  c.text.erase(from, to - from);
  c.cursor = from;
}

// NORMAL mode keeps the cursor on a character: never on the line break that ends a line,
// unless the line is empty.
void settle_on_char(ComposerState& c) {
  const std::size_t begin = line_begin(c.text, c.cursor);
  // In "ab\ncd" a cursor at 2 goes back to 1. On an empty line begin equals the cursor, so it
  // stays.
  if (c.cursor > begin && c.cursor == line_finish(c.text, c.cursor)) c.cursor = prev(c.text, c.cursor);
}

void delete_line(ComposerState& c) {
  const std::size_t begin = line_begin(c.text, c.cursor);
  std::size_t end = line_finish(c.text, c.cursor);
  std::size_t from = begin;
  if (end < c.text.size()) {
    ++end;  // the line with its line break
  } else if (begin > 0) {
    // In "a\nb" with the cursor on b, [1, 3) is removed and "a" remains, with no empty line left
    // behind.
    from = begin - 1;  // the last line takes the break before it
  }
  erase(c, from, end);
  // After the removal, begin is where the following line now starts. If the last line went, the
  // cursor belongs on the line before, whose start is looked up from the join point.
  c.cursor = first_non_blank(c.text, std::min(from == begin ? begin : line_begin(c.text, from), c.text.size()));
}

// The second key of `d` or `c`: the motion it acts on; false when the key names none.
bool operator_motion(ComposerState& c, char32_t op, char32_t key) {
  const std::string& t = c.text;
  const std::size_t p = normalized_cursor(t, c.cursor);
  std::size_t to = p;
  switch (key) {
    case 'w':
      // `cw` on a word changes to its end, as vim does.
      to = op == 'c' && class_at(t, p) != CharClass::Blank ? next(t, word_end(t, p)) : word_forward(t, p);
      // `dw` on the last word of a line stops at the line break instead of joining lines: in
      // "foo\nbar" it removes [0, 3), not [0, 4).
      if (op == 'd' && t.find('\n', p) < to) to = line_finish(t, p);
      break;
    case 'e':
      // `e` includes the character it lands on, whereas erase excludes its end, hence the extra
      // step.
      to = next(t, word_end(t, p));
      break;
    case 'b':
      to = word_back(t, p);
      break;
    case '$':
      to = line_finish(t, p);
      break;
    case '0':
      to = line_begin(t, p);
      break;
    case 'h':
      to = p > line_begin(t, p) ? prev(t, p) : p;
      break;
    case 'l':
      to = p < line_finish(t, p) ? next(t, p) : p;
      break;
    default:
      return false;
  }
  // For `b`, `0` and `h` the target lies before p; erase swaps the two ends. True is returned even
  // if nothing was removed, so `c` still enters INSERT.
  erase(c, p, to);
  return true;
}

}  // namespace

const char* vim_mode_name(VimMode mode) { return mode == VimMode::Normal ? "NORMAL" : "INSERT"; }

VimKeyResult handle_vim_key(VimState& vim, ComposerState& c, const term::KeyEvent& key) {
  using term::KeyCode;
  if (!key.is_press_or_repeat()) return VimKeyResult::PassThrough;
  // Shift is left out on purpose of the test, because capitals and signs such as `$` are commands.
  const bool chord = (key.modifiers & (term::mods::kControl | term::mods::kAlt | term::mods::kSuper)) != 0;
  if (vim.mode == VimMode::Insert) {
    if (key.code != KeyCode::Esc || chord) return VimKeyResult::PassThrough;
    vim.mode = VimMode::Normal;
    vim.pending = 0;
    c.cursor = normalized_cursor(c.text, c.cursor);
    // Leaving INSERT moves the cursor from between characters onto the one before it, without
    // crossing to the previous line.
    if (c.cursor > line_begin(c.text, c.cursor)) c.cursor = prev(c.text, c.cursor);
    return VimKeyResult::Handled;
  }

  // NORMAL mode.
  if (chord) return VimKeyResult::PassThrough;
  c.cursor = normalized_cursor(c.text, c.cursor);
  if (key.code == KeyCode::Esc) {
    // Esc is consumed only when it cancels a half-typed command; otherwise the composer gets it.
    if (vim.pending == 0) return VimKeyResult::PassThrough;
    vim.pending = 0;
    return VimKeyResult::Handled;
  }
  if (key.code == KeyCode::Backspace) {
    if (c.cursor > line_begin(c.text, c.cursor)) c.cursor = prev(c.text, c.cursor);
    return VimKeyResult::Handled;
  }
  if (key.code == KeyCode::Delete) {
    if (c.cursor < line_finish(c.text, c.cursor)) erase(c, c.cursor, next(c.text, c.cursor));
    settle_on_char(c);
    return VimKeyResult::Handled;
  }
  if (key.code != KeyCode::Char) return VimKeyResult::PassThrough;

  const char32_t ch = key.ch;
  std::string& t = c.text;
  // Pending is cleared before the key is looked at, so an unknown second key ends the command and
  // is swallowed rather than run as a command of its own.
  const char32_t pending = std::exchange(vim.pending, 0);
  if (pending == 'r') {
    if (c.cursor < line_finish(t, c.cursor)) {
      remember(c);
      // The whole character is replaced, however many bytes it and its successor take; the cursor
      // keeps its byte offset, which is the start of the new one.
      const std::size_t end = next(t, c.cursor);
      std::string with;
      text::append_utf8(with, ch);
      t.replace(c.cursor, end - c.cursor, with);
    }
    return VimKeyResult::Handled;
  }
  if (pending == 'g') {
    if (ch == 'g') c.cursor = 0;
    return VimKeyResult::Handled;
  }
  if (pending == 'd' || pending == 'c') {
    if (ch == pending) {
      if (pending == 'd') {
        delete_line(c);
      } else {
        // `cc` keeps the indentation: "  foo" becomes "  " with the cursor at 2.
        const std::size_t begin = first_non_blank(t, c.cursor);
        erase(c, begin, line_finish(t, c.cursor));
        // Needed because erase does not move the cursor when the line holds nothing but
        // indentation.
        c.cursor = begin;
        vim.mode = VimMode::Insert;
      }
      return VimKeyResult::Handled;
    }
    if (operator_motion(c, pending, ch)) {
      if (pending == 'c') {
        vim.mode = VimMode::Insert;
      } else {
        settle_on_char(c);
      }
    }
    return VimKeyResult::Handled;
  }

  switch (ch) {
    case 'h':
      if (c.cursor > line_begin(t, c.cursor)) c.cursor = prev(t, c.cursor);
      break;
    case 'l':
      // Compares the next position, not the current one, so the cursor stops on the line's last
      // character: in "abc" it does not go beyond 2.
      if (next(t, c.cursor) < line_finish(t, c.cursor)) c.cursor = next(t, c.cursor);
      break;
    case 'j':
      cursor_down(c);
      settle_on_char(c);
      break;
    case 'k':
      cursor_up(c, false);
      settle_on_char(c);
      break;
    case '0':
      c.cursor = line_begin(t, c.cursor);
      break;
    case '^':
      c.cursor = first_non_blank(t, c.cursor);
      break;
    case '$':
      c.cursor = line_finish(t, c.cursor);
      settle_on_char(c);
      break;
    case 'w':
      c.cursor = word_forward(t, c.cursor);
      settle_on_char(c);
      break;
    case 'e':
      c.cursor = word_end(t, c.cursor);
      settle_on_char(c);
      break;
    case 'b':
      c.cursor = word_back(t, c.cursor);
      break;
    case 'G':
      c.cursor = first_non_blank(t, t.size());
      break;
    case 'x':
      if (c.cursor < line_finish(t, c.cursor)) erase(c, c.cursor, next(t, c.cursor));
      // Deleting the last character of "abc" leaves the cursor at 2, past "ab"; this brings it
      // back to 1.
      settle_on_char(c);
      break;
    case 'X':
      if (c.cursor > line_begin(t, c.cursor)) erase(c, prev(t, c.cursor), c.cursor);
      break;
    case 'D':
      erase(c, c.cursor, line_finish(t, c.cursor));
      settle_on_char(c);
      break;
    case 'C':
      // No settling here, unlike `D`: INSERT may stand at the line's end, which is where the new
      // text goes.
      erase(c, c.cursor, line_finish(t, c.cursor));
      vim.mode = VimMode::Insert;
      break;
    case 'S':
      erase(c, first_non_blank(t, c.cursor), line_finish(t, c.cursor));
      vim.mode = VimMode::Insert;
      break;
    case 's':
      if (c.cursor < line_finish(t, c.cursor)) erase(c, c.cursor, next(t, c.cursor));
      vim.mode = VimMode::Insert;
      break;
    case 'i':
      vim.mode = VimMode::Insert;
      break;
    case 'a':
      if (c.cursor < line_finish(t, c.cursor)) c.cursor = next(t, c.cursor);
      vim.mode = VimMode::Insert;
      break;
    case 'I':
      c.cursor = first_non_blank(t, c.cursor);
      vim.mode = VimMode::Insert;
      break;
    case 'A':
      c.cursor = line_finish(t, c.cursor);
      vim.mode = VimMode::Insert;
      break;
    case 'o':
    case 'O': {
      // The insert below does not go through erase, so the snapshot is taken here.
      remember(c);
      const std::size_t at = ch == 'o' ? line_finish(t, c.cursor) : line_begin(t, c.cursor);
      t.insert(at, "\n");
      // For `o` in "ab\ncd" with the cursor on the first line, the break goes in at 2 and the
      // cursor to 3, the new empty line. For `O` the break pushes the current line down and the
      // cursor stays at its old start.
      c.cursor = ch == 'o' ? at + 1 : at;
      vim.mode = VimMode::Insert;
      break;
    }
    case 'u':
      undo(c);
      settle_on_char(c);
      break;
    case 'd':
    case 'c':
    case 'g':
    case 'r':
      vim.pending = ch;
      break;
    default:
      break;  // NORMAL mode never types
  }
  return VimKeyResult::Handled;
}

}  // namespace tavik::tui::input
