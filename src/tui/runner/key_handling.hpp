#pragma once
// What a key does in the interface's main view: typing into the composer, submitting, scrolling,
// interrupting a running turn and leaving; and, while a permission question is open, choosing
// one of its options. Pure functions of App and the key, so the loop stays a dispatcher.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "term/input_event.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/footer_focus.hpp"
#include "tui/input/permission_modal.hpp"

namespace tavik::tui::runner {

struct KeyAction {
  enum class Kind : std::uint8_t {
    None,
    Submit,
    Quit,
    Interrupt,
    ScrollUp,
    ScrollDown,
    PageUp,
    PageDown,
    ScrollTop,
    ScrollBottom,
    CyclePermissionMode,
    IdleEscape,           // Esc with no turn running: background tasks first, then the double press
    IdleQuitKey,          // Ctrl+C, Ctrl+D with no turn running: what Esc stops first, then the double press
    PasteClipboard,       // Ctrl+V, Alt+V: the clipboard's image (or text) into the composer
    OpenTranscriptPager,  // Ctrl+O in the inline interface: the whole transcript, scrollable
    BackgroundTasks,      // Ctrl+B: the running tasks go on in the background, the tasks dialog opens
    FooterMove,           // an arrow for the footer (`footer_key`)
    FooterActivate,       // Enter on the focused footer: a session's conversation, or the teams dialog
    ToggleFastMode,       // Alt+O: fast mode on or off, as /fast would set it
  };
  Kind kind = Kind::None;
  std::string text;  // Submit: the prompt
  // Submit: the composer as typed (chips unexpanded) and the pastes it still shows, for the
  // prompt history.
  std::string typed;
  std::vector<protocol::StoredPastedContent> typed_pasted;
  std::size_t typed_cursor = 0;  // Submit: where the cursor was when Enter was pressed
  // Submit: the pasted images whose chips the prompt still holds, sent along with it.
  std::vector<protocol::StoredPastedContent> images;
  // Submit: typed in bash mode, so `text` ("!" and the command) is the user's own shell command.
  bool shell = false;
  // Interrupt: a single Esc, which a Stop hook may veto. A second Esc within the double-press
  // window and every Ctrl+C stop the turn without asking the hooks.
  bool stop_hooks_may_veto = false;
  // PasteClipboard: Alt+V takes only an image; Ctrl+V also the clipboard's text.
  bool image_only = false;
  FooterKey footer_key = FooterKey::Up;
};

// A second Down within this time of the first jumps to the bottom of the transcript.
inline constexpr std::uint64_t kDoubleDownMs = 400;

// The composer's draft joins the end of the queued prompts as Enter would have queued it (pastes
// expanded, images along) and the composer empties; false when it holds nothing to send.
bool queue_composer_draft(App& app);

// `now_ms` is the caller's clock (Unix milliseconds), so the double-press window is testable.
KeyAction handle_composer_key(App& app, const term::KeyEvent& key, bool turn_running, std::uint64_t now_ms);

// The transcript's detail level: expanded (tool output, diffs and thinking whole) or compact.
void toggle_verbosity(App& app);

// A key in the open permission question: it moves the selection, edits the feedback or the
// answers, scrolls the transcript behind the modal, or ends the question (the outcome says how).
input::ModalOutcome handle_permission_key(PermissionModal& modal, const term::KeyEvent& key);

}  // namespace tavik::tui::runner
