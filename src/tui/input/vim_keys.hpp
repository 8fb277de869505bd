#pragma once
// Vim-style editing of the composer. In INSERT mode every key types as usual and Esc goes to
// NORMAL; in NORMAL mode letters are commands (motions, deletions, changes, undo, the ways back
// to INSERT) and never type. Keys vim editing does not claim (Enter, the arrows, Ctrl chords,
// Esc in NORMAL mode) go on to the composer's usual handling, so a prompt is sent and a turn is
// stopped the same way with vim editing on or off.
//
//   VimState vim{VimMode::Normal};
//   if (handle_vim_key(vim, composer, key) == VimKeyResult::Handled) return;  // "dw" deleted a word

#include <cstdint>

#include "term/input_event.hpp"
#include "tui/input/composer_state.hpp"

namespace tavik::tui::input {

enum class VimMode : std::uint8_t { Insert, Normal };

struct VimState {
  VimMode mode = VimMode::Insert;
  // The first key of a two-key command ('d', 'c', 'g', 'r'), waiting for the second; 0: none.
  char32_t pending = 0;
};

enum class VimKeyResult : std::uint8_t { Handled, PassThrough };

// "INSERT" or "NORMAL".
const char* vim_mode_name(VimMode mode);

VimKeyResult handle_vim_key(VimState& vim, ComposerState& composer, const term::KeyEvent& key);

}  // namespace tavik::tui::input
