#include "tui/input/key_map.hpp"

#include <array>

#include "platform/text/text.hpp"
#include "promptinput/prompt_surface.hpp"

namespace tavik::tui::input {

namespace {

using term::KeyCode;
using term::KeyEvent;
namespace mods = term::mods;

ComposerAction simple(ComposerActionKind kind) { return ComposerAction{kind, {}, std::nullopt}; }

ComposerAction edit_action(TextEdit edit, TextAndCursor after) {
  edit.after_text = std::move(after.text);
  edit.after_cursor = after.cursor;
  return ComposerAction{ComposerActionKind::TextEdit, {}, std::move(edit)};
}

ComposerAction insert_piece(const ComposerState& c, const EditSnapshot& s, std::string piece, bool return_key) {
  TextEdit edit = make_text_edit(c, s, piece);
  edit.return_key = return_key;
  return edit_action(std::move(edit), insert_at_cursor(c.text, c.cursor, piece));
}

// A chip right before the cursor goes with one Backspace: the text after the last "[" must open
// like a chip and the cursor must sit just after a "]". What lies between is not examined.
std::optional<std::size_t> chip_start_before(std::string_view text, std::size_t p) {
  if (p == 0 || text[p - 1] != ']') return std::nullopt;
  const std::size_t b = text.rfind('[', p - 1);
  if (b == std::string_view::npos) return std::nullopt;
  const std::string_view piece = text.substr(b, p - b);
  for (std::string_view opening :
       {promptinput::kPastedTextOpening, promptinput::kImageOpening, promptinput::kTruncatedTextOpening}) {
    if (piece.size() >= opening.size() && piece.starts_with(opening)) return b;
  }
  return std::nullopt;
}

ComposerAction backspace(const ComposerState& c, const EditSnapshot& s) {
  TextEdit edit = make_text_edit(c, s, {});
  edit.backspace_key = true;
  const std::size_t p = normalized_cursor(c.text, c.cursor);
  if (auto b = chip_start_before(c.text, p)) {
    std::string text = c.text.substr(0, *b) + c.text.substr(p);
    return edit_action(std::move(edit), TextAndCursor{std::move(text), *b});
  }
  return edit_action(std::move(edit), delete_before_cursor(c.text, c.cursor));
}

ComposerAction delete_forward(const ComposerState& c, const EditSnapshot& s) {
  TextEdit edit = make_text_edit(c, s, {});
  edit.delete_key = true;
  const std::size_t p = normalized_cursor(c.text, c.cursor);
  TextAndCursor after{c.text, p};
  if (p < c.text.size()) after.text.erase(p, text::next_char_boundary(c.text, p) - p);
  return edit_action(std::move(edit), std::move(after));
}

ComposerAction enter(const KeyEvent& key, const ComposerState& c, const EditSnapshot& s) {
  const bool modified = (key.modifiers & (mods::kShift | mods::kControl | mods::kAlt)) != 0;
  const std::size_t p = normalized_cursor(c.text, c.cursor);
  if (!modified) {
    if (p > 0 && c.text[p - 1] == '\\') {
      TextEdit edit = make_text_edit(c, s, "\n");
      edit.return_key = true;
      std::string text = c.text;
      text[p - 1] = '\n';
      return edit_action(std::move(edit), TextAndCursor{std::move(text), p});
    }
    return ComposerAction{ComposerActionKind::Submit, c.text, std::nullopt};
  }
  return insert_piece(c, s, "\n", true);
}

ComposerAction character(const KeyEvent& key, const ComposerState& c, const EditSnapshot& s) {
  const bool ctrl = key.has(mods::kControl);
  const bool alt = key.has(mods::kAlt);
  const char32_t ch = key.ch;
  if ((ch == U'O' || ch == U'o') && alt && !ctrl) return simple(ComposerActionKind::ToggleFastMode);
  if (ch == U'o' && ctrl) return simple(ComposerActionKind::ToggleTranscriptView);
  if ((ch == U'V' || ch == U'v') && ctrl) return simple(ComposerActionKind::Paste);
  if ((ch == U'V' || ch == U'v') && alt) return simple(ComposerActionKind::PasteImage);
  if (ctrl) {
    switch (ch) {
      case U'b':
        return simple(ComposerActionKind::BackgroundTasks);
      case U'c':
      case U'd':
        return simple(ComposerActionKind::Interrupt);
      case U'e':
        return simple(ComposerActionKind::ToggleVerbosity);
      case U'z':
        return simple(ComposerActionKind::Undo);
      default:
        break;
    }
    if ((ch == U'J' || ch == U'j') && !alt) return insert_piece(c, s, "\n", true);
    return simple(ComposerActionKind::Ignored);
  }
  if (alt) return simple(ComposerActionKind::Ignored);
  if (c.text.empty() && c.cursor == 0) {
    if (ch == U'!') return ComposerAction{ComposerActionKind::EnterShellMode, kBashMode, std::nullopt};
    if (ch == U'?') return simple(ComposerActionKind::ToggleHelp);
  }
  // Input methods in CJK layouts type fullwidth digits; prompts want the ASCII ones.
  const char32_t typed = (ch >= U'\uFF10' && ch <= U'\uFF19') ? U'0' + (ch - U'\uFF10') : ch;
  std::string piece;
  text::append_utf8(piece, typed);
  return insert_piece(c, s, std::move(piece), false);
}

}  // namespace

std::size_t normalized_cursor(const std::string& text, std::size_t cursor) {
  return text::floor_char_boundary(text, std::min(cursor, text.size()));
}

TextAndCursor insert_at_cursor(std::string_view text, std::size_t cursor, std::string_view piece) {
  const std::size_t p = text::floor_char_boundary(text, std::min(cursor, text.size()));
  std::string out;
  out.reserve(text.size() + piece.size());
  out.append(text.substr(0, p));
  out.append(piece);
  out.append(text.substr(p));
  return TextAndCursor{std::move(out), p + piece.size()};
}

TextAndCursor delete_before_cursor(std::string_view text, std::size_t cursor) {
  const std::size_t p = text::floor_char_boundary(text, std::min(cursor, text.size()));
  if (p == 0) return TextAndCursor{std::string(text), 0};
  const std::size_t start = text::prev_char_boundary(text, p);
  std::string out(text.substr(0, start));
  out.append(text.substr(p));
  return TextAndCursor{std::move(out), start};
}

TextEdit make_text_edit(const ComposerState& composer, const EditSnapshot& snapshot, std::string inserted) {
  TextEdit edit;
  edit.inserted = std::move(inserted);
  edit.before_text = composer.text;
  edit.before_cursor = composer.cursor;
  edit.snapshot = snapshot;
  edit.composer_empty = composer.text.empty();
  return edit;
}

ComposerAction map_key(const KeyEvent& key, const ComposerState& c, bool footer_focus, const EditSnapshot& s) {
  if (key.kind == term::KeyKind::Release) return simple(ComposerActionKind::Ignored);
  using K = ComposerActionKind;
  switch (key.code) {
    case KeyCode::Backspace:
      return backspace(c, s);
    case KeyCode::Enter:
      if (footer_focus && !key.has(mods::kShift)) return simple(K::FooterActivate);
      return enter(key, c, s);
    case KeyCode::Left:
      return simple(footer_focus ? K::FooterLeft : K::CursorLeft);
    case KeyCode::Right:
      return simple(footer_focus ? K::FooterRight : K::CursorRight);
    case KeyCode::Up:
      return simple(footer_focus ? K::FooterUp : K::CursorUp);
    case KeyCode::Down:
      return simple(footer_focus ? K::FooterDown : K::CursorDown);
    case KeyCode::Home:
      return simple(key.has(mods::kControl) ? K::ScrollToTop : K::LineStart);
    case KeyCode::End:
      return simple(key.has(mods::kControl) ? K::ScrollToBottom : K::LineEnd);
    case KeyCode::PageUp:
      return simple(K::PageUp);
    case KeyCode::PageDown:
      return simple(K::PageDown);
    case KeyCode::Tab:
      if (key.has(mods::kShift)) return simple(K::CyclePermissionMode);
      return insert_piece(c, s, "\t", false);
    case KeyCode::BackTab:
      return simple(K::CyclePermissionMode);
    case KeyCode::Delete:
      return delete_forward(c, s);
    case KeyCode::Esc:
      return simple(footer_focus ? K::FooterLeave : K::Escape);
    case KeyCode::Char:
      return character(key, c, s);
    default:
      return simple(K::Ignored);
  }
}

const char* action_name(ComposerActionKind kind) {
  static constexpr std::array<const char*, 34> kNames = {"Ignored",
                                                         "Escape",
                                                         "Interrupt",
                                                         "Undo",
                                                         "CursorLeft",
                                                         "CursorRight",
                                                         "LineStart",
                                                         "LineEnd",
                                                         "TranscriptLineUp",
                                                         "TranscriptLineDown",
                                                         "CursorUp",
                                                         "CursorDown",
                                                         "PageUp",
                                                         "PageDown",
                                                         "ScrollToTop",
                                                         "ScrollToBottom",
                                                         "EnterShellMode",
                                                         "ToggleHelp",
                                                         "TextEdit",
                                                         "Submit",
                                                         "ToggleTranscriptView",
                                                         "ToggleVerbosity",
                                                         "BackgroundTasks",
                                                         "CyclePermissionMode",
                                                         "ToggleFastMode",
                                                         "PasteImage",
                                                         "Paste",
                                                         "FooterUp",
                                                         "FooterDown",
                                                         "FooterRight",
                                                         "FooterLeft",
                                                         "FooterActivate",
                                                         "FooterLeave"};
  const auto i = static_cast<std::size_t>(kind);
  return i < kNames.size() ? kNames[i] : "?";
}

}  // namespace tavik::tui::input
