/*
 * Turns one key into its effect on the composer. map_key chooses an action from the key, the
 * composer and the snapshot; the switch then either carries it out through an edit or cursor
 * function and returns the default result, or hands an action kind back to the caller. Shell mode
 * and Escape do both.
 */
#include "tui/input/composer_keys.hpp"

#include "tui/input/composer_edit.hpp"
#include "tui/input/key_map.hpp"

namespace tavik::tui::input {

ComposerKeyResult handle_composer_key(ComposerState& composer, PromptQueueState& queue, const term::KeyEvent& key,
                                      const ComposerKeyContext& context) {
  using K = ComposerActionKind;
  EditSnapshot snapshot = context.snapshot;
  // Overrides the caller's value, so the mapping judges the same queue that CursorUp and Escape
  // test below.
  snapshot.queued_text_present = queue.has_text();
  ComposerAction action = map_key(key, composer, context.footer_focus, snapshot);
  switch (action.kind) {
    case K::TextEdit:
      // Relies on map_key having set edit for this kind, since it is dereferenced without a test.
      return {K::TextEdit, {}, apply_text_edit(composer, *action.edit)};
    case K::CursorLeft:
      cursor_left(composer);
      return {};
    case K::CursorRight:
      cursor_right(composer);
      return {};
    case K::LineStart:
      line_start(composer);
      return {};
    case K::LineEnd:
      line_end(composer);
      return {};
    case K::Undo:
      undo(composer);
      return {};
    case K::CursorUp:
      switch (cursor_up(composer, queue.has_text())) {
        case VerticalOutcome::RecallQueued:
          recall_queued_prompt(composer, queue);
          return {};
        case VerticalOutcome::HistoryPrevious:
          return {K::CursorUp, {}};
        default:
          return {};
      }
    case K::CursorDown:
      switch (cursor_down(composer)) {
        case VerticalOutcome::HistoryNext:
          return {K::CursorDown, {}};
        case VerticalOutcome::FocusFooter:
          return {K::FooterDown, {}};
        default:
          return {};
      }
    case K::EnterShellMode:
      composer.mode = action.text;
      return {K::EnterShellMode, {}};
    case K::Escape:
      // With prompts already waiting, what is being typed joins them before the turn is stopped.
      if (queue.has_text()) queue_composer_prompt(composer, queue);
      return {K::Escape, {}};
    case K::Submit:
      return {K::Submit, std::move(action.text)};
    default:
      // Kinds with no case of their own pass through unchanged, but without the action's text.
      return {action.kind, {}};
  }
}

}  // namespace tavik::tui::input
