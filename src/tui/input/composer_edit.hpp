#pragma once
// The composer actions that change nothing but the composer: cursor moves that step over paste
// chips as one unit, undo, and taking a text edit. Up and Down move by screen rows; when there is
// no row to move to they say what the caller should do instead (recall a queued prompt or the
// history, or give the footer the focus), since those live outside the composer.

#include <cstdint>
#include <string_view>

#include "tui/input/clipboard_image.hpp"
#include "tui/input/composer_action.hpp"
#include "tui/input/composer_state.hpp"

namespace tavik::tui::input {

enum class VerticalOutcome : std::uint8_t {
  Moved,
  RecallQueued,     // Up past the first row of a blank composer with a queued prompt waiting
  HistoryPrevious,  // Up past the first row otherwise (a draft is never replaced by a queued prompt)
  HistoryNext,      // Down past the last row of a non-empty composer
  FocusFooter,      // Down past the last row of an empty composer
};

void undo(ComposerState& composer);
void cursor_left(ComposerState& composer);
void cursor_right(ComposerState& composer);
void line_start(ComposerState& composer);
void line_end(ComposerState& composer);
VerticalOutcome cursor_up(ComposerState& composer, bool queued_text_present);
VerticalOutcome cursor_down(ComposerState& composer);

// Takes the edit's after-state. A change of text is remembered for undo; tabs become four
// spaces; Backspace or Delete at the start leaves shell mode, and a "!" typed at the start enters
// it instead of being inserted. True when the key also puts away the shortcut help the edit's
// snapshot says is shown (Backspace or Delete at the start, or on an empty composer).
bool apply_text_edit(ComposerState& composer, const TextEdit& edit);

// A pasted text at the cursor: long or many-line pastes become a chip whose text is kept aside;
// a one-line "!command" pasted into an empty composer switches it to shell mode.
void paste_text(ComposerState& composer, std::string_view raw);

// An image at the cursor: kept aside like a long paste, with its chip ("[Image #2]", nothing
// after it) in the text; it goes with the prompt while the chip stays. The paste numbers stop
// at the largest one rather than wrapping.
void paste_image(ComposerState& composer, PastedImage image);

// Puts a clamped cursor on a character boundary.
void set_cursor(ComposerState& composer, std::size_t cursor);

}  // namespace tavik::tui::input
