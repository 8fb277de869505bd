#pragma once
// One key for the composer, end to end: the key is mapped, everything that belongs to the
// composer and the prompt queue is carried out here, and what is left for the event loop (submit
// a text, interrupt, scroll, recall the history, open a dialog...) comes back as the action.

#include <string>

#include "term/input_event.hpp"
#include "tui/input/composer_action.hpp"
#include "tui/input/composer_state.hpp"
#include "tui/input/prompt_queue_state.hpp"

namespace tavik::tui::input {

struct ComposerKeyContext {
  bool footer_focus = false;
  EditSnapshot snapshot;
};

struct ComposerKeyResult {
  // What the loop still has to do; `Ignored` when the composer took care of everything. Edits,
  // cursor moves, undo and the recall of a queued prompt come back as handled (`Ignored`).
  // `CursorUp` / `CursorDown` come back only when the history is to be stepped (Up: previous,
  // Down: next); `FooterDown` when an empty composer hands the focus to the footer.
  ComposerActionKind action = ComposerActionKind::Ignored;
  std::string text;  // Submit: the composer text
  bool close_help = false;  // TextEdit: the key also puts away the shortcut help
};

ComposerKeyResult handle_composer_key(ComposerState& composer, PromptQueueState& queue, const term::KeyEvent& key,
                                      const ComposerKeyContext& context);

}  // namespace tavik::tui::input
