#pragma once
// Turns one key event into one composer action. Pure: the composer and App are only read; text
// edits come back as the new text and cursor inside the action.
//
// Enter submits unless a backslash stands before the cursor (then that backslash becomes the line
// break) or a modifier is held (then a line break is inserted). Backspace right after a paste chip
// removes the whole chip. `!` and `?` typed into an empty composer switch to shell mode and
// toggle the help instead of being typed.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "term/input_event.hpp"
#include "tui/input/composer_action.hpp"
#include "tui/input/composer_state.hpp"

namespace tavik::tui::input {

struct TextAndCursor {
  std::string text;
  std::size_t cursor = 0;

  friend bool operator==(const TextAndCursor&, const TextAndCursor&) = default;
};

// `footer_focus`: a footer item holds the keyboard focus (arrows, Enter and Esc then act on it).
ComposerAction map_key(const term::KeyEvent& key, const ComposerState& composer, bool footer_focus,
                       const EditSnapshot& snapshot);

TextAndCursor insert_at_cursor(std::string_view text, std::size_t cursor, std::string_view piece);
// Removes the one character before the cursor; unchanged at the start.
TextAndCursor delete_before_cursor(std::string_view text, std::size_t cursor);

// An edit with everything but the after-state, which the caller adds.
TextEdit make_text_edit(const ComposerState& composer, const EditSnapshot& snapshot, std::string inserted);

}  // namespace tavik::tui::input
