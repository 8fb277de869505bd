/*
 * Judges a key in two independent functions: one looks at the composer before the edit, the other
 * compares the text after it with the text before. In both, an early return keeps the later rules
 * from applying.
 */
#include "promptinput/input_event.hpp"

#include <algorithm>

#include "promptinput/paste_flow.hpp"

namespace tavik::promptinput::input_event {

KeyEffects key_effects(const KeySnapshot& key) {
  KeyEffects fx;
  if (key.dialog_open) return fx;
  const bool erases = key.key == EditKey::Backspace || key.key == EditKey::Delete;
  if (key.picker_open && !key.inserted.empty() && key.key == EditKey::None) {
    const std::size_t at = std::min(key.cursor, key.text.size());
    std::string text(key.text.substr(0, at));
    text += key.inserted;
    text += key.text.substr(at);
    // With text "ab", cursor 1 and "x" inserted, this gives "axb" and cursor 2.
    fx.replacement = TextAndCursor{std::move(text), at + key.inserted.size()};
    return fx;
  }
  if (key.cursor == 0 && erases) {
    fx.switch_to_prompt = true;
    fx.close_help = true;
    return fx;
  }
  if (key.help_shown && (key.key == EditKey::Enter || (erases && key.composer_empty))) fx.close_help = true;
  return fx;
}

std::string tabs_to_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

TextChangeEffects text_change_effects(const TextChange& change) {
  TextChangeEffects fx;
  if (change.new_text == "?") {
    fx.kind = TextChangeKind::ToggleHelp;
    return fx;
  }
  if (change.old_cursor == 0 && change.new_text.starts_with('!')) {
    // A "!" typed into an empty composer also lands here (1 == 0 + 1), so the next branch sees
    // longer text arriving at once, such as "!ls", which becomes "ls".
    if (change.new_text.size() == change.old_text.size() + 1) {
      fx.mode = ModeRequest::Bash;
      return fx;
    }
    if (change.old_text.empty()) {
      fx.kind = TextChangeKind::Replace;
      fx.text = tabs_to_spaces(strip_bang_prefix(change.new_text));
      fx.changed = true;
      fx.mode = ModeRequest::Bash;
      return fx;
    }
  }
  fx.text = tabs_to_spaces(change.new_text);
  fx.changed = *fx.text != change.old_text;
  return fx;
}

}  // namespace tavik::promptinput::input_event
