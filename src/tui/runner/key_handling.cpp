#include "tui/runner/key_handling.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "tui/input/composer_edit.hpp"
#include "tui/input/composer_hints.hpp"
#include "tui/input/composer_keys.hpp"
#include "tui/input/history_navigation.hpp"
#include "tui/input/submission.hpp"
#include "tui/runner/prompt_turn.hpp"
#include "tui/screen/composer_box.hpp"

namespace tavik::tui::runner {
namespace {

bool ctrl(const term::KeyEvent& key, char32_t c) {
  return key.code == term::KeyCode::Char && (key.modifiers & term::mods::kControl) != 0 &&
         (key.ch == c || key.ch == c - 32);
}

// Enter: the text with its pasted chips expanded goes out as typed (a pasted block keeps the
// indentation of its first line); blanks with no image held send nothing and leave the composer
// as it was, while held images go out with whatever text there is. A line the
// box shows as a shell command (bash mode, or a text that begins with "!", as a pasted block with
// a line break does) is the user's own shell command: it never goes to the model as a prompt.
KeyAction submit_composer(App& app, const std::string& text, std::size_t cursor) {
  const bool holds_image = std::any_of(app.composer.pasted_contents.begin(), app.composer.pasted_contents.end(),
                                       [](const protocol::StoredPastedContent& c) { return c.type == "image"; });
  if (text::is_blank(text) && !holds_image) return {};
  std::vector<protocol::StoredPastedContent> typed_pasted =
      input::referenced_contents(text, app.composer.pasted_contents);
  const bool shell = screen::is_shell_line(text, app.composer.mode);
  auto submission = input::build_prompt_content(app.composer, text);
  if (!submission) return {};
  app.composer.undo_stack.clear();
  std::string out = submission->model_text.value_or(submission->display_text);
  if (text::is_blank(out) && submission->images.empty()) return {};
  return {.kind = KeyAction::Kind::Submit,
          .text = std::move(out),
          .typed = text,
          .typed_pasted = std::move(typed_pasted),
          .typed_cursor = cursor,
          .images = std::move(submission->images),
          .shell = shell};
}

// Esc while prompts wait (behind a running turn, or held after one was stopped): the draft goes
// behind them as Enter would have queued it, its pastes expanded and its images along, so nothing
// typed or pasted is lost.
// A draft of blanks has nothing to queue: it is emptied, and the same press goes on to stop the
// turn. Every such press starts the double press anew: with prompts waiting, a double Esc does not
// open the rewind.
// While an agent's conversation is shown the draft is a message to that agent: it stays in the
// composer rather than join the main session's queue.
bool queue_draft(App& app) {
  if (app.queued_prompts.empty() || app.attached_agent) return false;
  app.last_esc_ms = 0;
  const std::string& draft = app.composer.text;
  if (draft.empty()) return false;
  if (text::is_blank(draft)) {
    app.composer.text.clear();
    app.composer.cursor = 0;
    app.composer.pasted_contents.clear();
    app.composer.next_paste_id = 1;
    return true;
  }
  return queue_composer_draft(app);
}

}  // namespace

bool queue_composer_draft(App& app) {
  const std::string draft = app.composer.text;
  KeyAction queued = submit_composer(app, draft, app.composer.cursor);
  if (queued.kind != KeyAction::Kind::Submit) return false;
  auto listing = mentioned_directories(app, app.cwd, queued.text);
  app::append_queued_prompt(app, std::move(queued.text), std::move(queued.images), std::move(listing));
  app.last_esc_ms = 0;
  return true;
}

KeyAction handle_composer_key(App& app, const term::KeyEvent& key, bool turn_running, std::uint64_t now_ms) {
  using K = input::ComposerActionKind;
  if (!key.is_press_or_repeat()) return {};
  // Ctrl+D is the same interrupt key as Ctrl+C: a single press on an empty composer never ends
  // the interface on its own.
  if (ctrl(key, U'c') || ctrl(key, U'd')) {
    // A second Ctrl+C in time leaves even while a turn runs, so no hook can keep the user in.
    const bool second = app.last_ctrl_c_ms != 0 && now_ms >= app.last_ctrl_c_ms &&
                        now_ms - app.last_ctrl_c_ms <= input::kCtrlCConfirmMs;
    if (turn_running) {
      if (second) return {.kind = KeyAction::Kind::Quit};
      // The press that stops the turn (or only tidies the composer first) is spent on that:
      // leaving takes a double press of its own afterwards.
      app.last_ctrl_c_ms = 0;
      return {.kind = KeyAction::Kind::Interrupt};
    }
    return {.kind = KeyAction::Kind::IdleQuitKey};
  }
  // Other keys leave both double presses pending: only what Esc and Ctrl+C themselves do (and
  // the help and shell-mode switches) forgets them.
  const bool esc = key.code == term::KeyCode::Esc;
  // Vim editing takes its keys first. While a turn runs, Esc on an empty composer still stops
  // the turn rather than only leaving INSERT mode.
  // The focused footer takes the arrows, Enter and Esc (which only gives the focus back).
  if (app.vim && !app.footer_focus && !(esc && turn_running && app.composer.text.empty())) {
    if (input::handle_vim_key(*app.vim, app.composer, key) == input::VimKeyResult::Handled) {
      // Leaving INSERT mode on an empty idle composer counts as the first Esc of a double press.
      if (!(esc && !turn_running && app.composer.text.empty())) return {};
      app.last_esc_ms = now_ms;
      return {};
    }
  }
  // Every Esc asks the Stop hook, which may keep the turn going; Ctrl+C is the way out that no
  // hook can refuse.
  // With prompts already waiting, what is being typed joins them first; the press then goes on to
  // do what Esc does with nothing running (stop the background tasks, or count towards a double
  // press).
  if (esc && !app.footer_focus && queue_draft(app) && !turn_running) return {.kind = KeyAction::Kind::IdleEscape};
  if (esc && turn_running && !app.footer_focus) return {.kind = KeyAction::Kind::Interrupt, .stop_hooks_may_veto = true};

  // Prompts typed during a turn wait in App's list (and in the session's shared queue, where the
  // running turn may take them); Up on the first row of an empty composer takes the last of them
  // back for editing while the turn has not taken it.
  // A prompt taken back brings its images back into the composer.
  input::PromptQueueState queue;
  app.queued_prompt_images.resize(app.queued_prompts.size());
  for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
    queue.lines.push_back({input::kPromptMode, app.queued_prompts[i]});
    queue.prompts.push_back(
        promptinput::PromptSubmission{.display_text = app.queued_prompts[i], .images = app.queued_prompt_images[i]});
  }
  const std::size_t cursor_before = app.composer.cursor;
  input::ComposerKeyContext context;
  context.footer_focus = app.footer_focus.has_value();
  context.snapshot.turn_active = turn_running;
  context.snapshot.help_visible = app.help_overlay;
  context.snapshot.transcript_non_empty = !app.transcript.entries.empty();
  input::ComposerKeyResult result = input::handle_composer_key(app.composer, queue, key, context);
  if (queue.lines.size() != app.queued_prompts.size()) {
    std::vector<std::string> texts;
    for (auto& line : queue.lines) {
      if (line.text) texts.push_back(std::move(*line.text));
    }
    app::set_queued_prompts(app, std::move(texts));
    app.queue_held = false;  // taking a prompt back lifts the hold on the rest
  }
  switch (result.action) {
    case K::TextEdit:  // typing brings a transcript the user scrolled up back to its end
      app.transcript_follow = true;
      if (result.close_help) app::set_help_shown(app, false);
      app.footer_focus.reset();  // so that Enter sends what was typed
      return {};
    case K::Submit:
      // Enter ends a walk through the history even when there is nothing to send: the next Up
      // starts again from the newest prompt, as after any prompt that was sent.
      if (text::is_blank(result.text)) app.prompt_history.end_browsing();
      return submit_composer(app, result.text, cursor_before);
    case K::CursorUp:  // no earlier row: an earlier prompt; without any, Up does nothing at all
      input::history_previous(app.composer, app.prompt_history);
      return {};
    case K::CursorDown:  // a draft's last row: the next prompt of the history, never a scroll
      input::history_next(app.composer, app.prompt_history);
      return {};
    case K::FooterUp:
      return {.kind = KeyAction::Kind::FooterMove, .footer_key = FooterKey::Up};
    case K::FooterRight:
      return {.kind = KeyAction::Kind::FooterMove, .footer_key = FooterKey::Right};
    case K::FooterLeft:
      return {.kind = KeyAction::Kind::FooterMove, .footer_key = FooterKey::Left};
    case K::FooterLeave:
      app.footer_focus.reset();
      return {};
    case K::FooterActivate:
      return {.kind = KeyAction::Kind::FooterActivate};
    case K::FooterDown:
      // The footer takes Down from an empty composer first when it shows a segment; the
      // conversation shown in the transcript area can only be swapped in the full-screen interface.
      if (app.footer_focus || (!app.footer_segments.empty() && !app.inline_mode))
        return {.kind = KeyAction::Kind::FooterMove, .footer_key = FooterKey::Down};
      // An empty composer scrolls a transcript taller than its area; with no footer item shown
      // Down does nothing else.
      if (!app::can_scroll_from_composer(app)) return {};
      // Down twice within 400 ms jumps to the newest output.
      if (!app.transcript_follow) {
        const std::uint64_t since = now_ms >= app.last_scroll_down_ms ? now_ms - app.last_scroll_down_ms : 0;
        if (app.last_scroll_down_ms != 0 && since <= kDoubleDownMs) {
          app.last_scroll_down_ms = 0;
          return {.kind = KeyAction::Kind::ScrollBottom};
        }
        app.last_scroll_down_ms = now_ms;
      } else {
        app.last_scroll_down_ms = 0;
      }
      return {.kind = KeyAction::Kind::ScrollDown};
    case K::PageUp:
      return {.kind = KeyAction::Kind::PageUp};
    case K::PageDown:
      return {.kind = KeyAction::Kind::PageDown};
    case K::ScrollToTop:
      return {.kind = KeyAction::Kind::ScrollTop};
    case K::ScrollToBottom:
      return {.kind = KeyAction::Kind::ScrollBottom};
    case K::ToggleHelp:  // "?" on an empty composer: the shortcut help, not a typed character
      app::set_help_shown(app, !app.help_overlay);
      app.last_esc_ms = 0;
      return {};
    case K::EnterShellMode:  // "!" on an empty composer: the composer is in bash mode now
      app::set_help_shown(app, false);
      app.last_esc_ms = 0;
      return {};
    case K::CyclePermissionMode:
      return {.kind = KeyAction::Kind::CyclePermissionMode};
    case K::Escape: {
      if (turn_running) return {};
      // A composer of blanks is only emptied, and shell input mode only left.
      if (!app.composer.text.empty() && text::is_blank(app.composer.text)) {
        app.composer.text.clear();
        app.composer.cursor = 0;
        app.last_esc_ms = 0;
        return {};
      }
      if (app.composer.mode == input::kBashMode && app.composer.text.empty()) {
        app.composer.mode = input::kPromptMode;
        app.last_esc_ms = 0;
        return {};
      }
      // What else it does depends on the session's background tasks (see interrupt_flow.hpp).
      return {.kind = KeyAction::Kind::IdleEscape};
    }
    case K::Paste:
      return {.kind = KeyAction::Kind::PasteClipboard};
    case K::PasteImage:
      return {.kind = KeyAction::Kind::PasteClipboard, .image_only = true};
    case K::BackgroundTasks:
      return {.kind = KeyAction::Kind::BackgroundTasks};
    case K::ToggleFastMode:
      return {.kind = KeyAction::Kind::ToggleFastMode};
    case K::ToggleVerbosity:
      toggle_verbosity(app);
      return {};
    case K::ToggleTranscriptView:
      // Full screen: the key the folded rows name ("Ctrl+O to expand") expands and folds them.
      // Inline, the rows in the scrollback stay as written: the pager shows them again.
      if (app.inline_mode) return {.kind = KeyAction::Kind::OpenTranscriptPager};
      toggle_verbosity(app);
      return {};
    default:
      return {};
  }
}

void toggle_verbosity(App& app) { app.transcript_verbosity = app.transcript_verbosity == 2 ? 0 : 2; }

input::ModalOutcome handle_permission_key(PermissionModal& modal, const term::KeyEvent& key) {
  return input::handle_modal_key(modal.view, key);
}

}  // namespace tavik::tui::runner
