#pragma once
// What an editing key means beyond the edit itself, decided from a copy of the composer before
// and after it: Backspace or Delete at the very start leaves shell input, a "!" typed at the
// start switches to it instead of being inserted, a lone "?" is the shortcut help, and a tab
// becomes four spaces. Pure functions; the composer applies what they return.
//
//   auto fx = input_event::text_change_effects({.new_text = "!ls", .old_text = "ls", .old_cursor = 0});
//   // fx.mode == ModeRequest::Bash, fx.text == nullopt: "ls" stays, the composer runs it as a command

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::promptinput::input_event {

enum class EditKey : std::uint8_t { None, Enter, Backspace, Delete };

struct KeySnapshot {
  std::string_view inserted;  // a tab for Tab, empty for Backspace and Delete
  std::string_view text;      // the composer before the key
  std::size_t cursor = 0;     // byte offset into `text`
  bool dialog_open = false;
  bool picker_open = false;  // the file-mention or slash-command list
  EditKey key = EditKey::None;
  bool help_shown = false;
  bool composer_empty = false;
};

struct TextAndCursor {
  std::string text;
  std::size_t cursor = 0;
  friend bool operator==(const TextAndCursor&, const TextAndCursor&) = default;
};

struct KeyEffects {
  std::optional<TextAndCursor> replacement;
  bool switch_to_prompt = false;
  bool close_help = false;
  friend bool operator==(const KeyEffects&, const KeyEffects&) = default;
};

KeyEffects key_effects(const KeySnapshot& key);

struct TextChange {
  std::string_view new_text;  // after the key's edit
  std::string_view old_text;
  std::size_t old_cursor = 0;
};

enum class TextChangeKind : std::uint8_t { TextEdit, Replace, ToggleHelp };
enum class ModeRequest : std::uint8_t { NoChange, Prompt, Bash };

struct TextChangeEffects {
  TextChangeKind kind = TextChangeKind::TextEdit;
  std::optional<std::string> text;  // what the composer holds now; none: keep the old text
  bool changed = false;
  ModeRequest mode = ModeRequest::NoChange;
  friend bool operator==(const TextChangeEffects&, const TextChangeEffects&) = default;
};

TextChangeEffects text_change_effects(const TextChange& change);

// Every tab as four spaces.
std::string tabs_to_spaces(std::string_view text);

}  // namespace tavik::promptinput::input_event
