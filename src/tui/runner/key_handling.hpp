#pragma once
// What a key does in the interface's main view: typing into the composer, submitting, scrolling,
// interrupting a running turn and leaving; and, while a permission question is open, choosing
// one of its options. Pure functions of App and the key, so the loop stays a dispatcher.

#include <cstdint>
#include <optional>
#include <string>

#include "term/input_event.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

struct KeyAction {
  enum class Kind : std::uint8_t { None, Submit, Quit, Interrupt, ScrollUp, ScrollDown, ScrollTop, ScrollBottom };
  Kind kind = Kind::None;
  std::string text;  // Submit: the prompt
};

// Two Ctrl+C presses on an empty composer within this time leave the interface.
inline constexpr std::uint64_t kDoubleCtrlCMs = 1500;

// `now_ms` is the caller's clock (Unix milliseconds), so the double-press window is testable.
KeyAction handle_composer_key(App& app, const term::KeyEvent& key, bool turn_running, std::uint64_t now_ms);

// Pasted text goes into the composer at the cursor (line breaks kept).
void insert_paste(App& app, std::string_view text);

// A key in the open permission question: the chosen option id, "" when it was dismissed (Esc,
// Ctrl+C), none when the key only moved the highlight or did nothing.
std::optional<std::string> handle_permission_key(PermissionModal& modal, const term::KeyEvent& key);

// The option a dismissal answers with: the first reject option, or none (then the question is
// cancelled by dropping its answer slot).
std::optional<std::string> dismiss_option(const PermissionModal& modal);

}  // namespace tavik::tui::runner
