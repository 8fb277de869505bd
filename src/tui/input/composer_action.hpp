#pragma once
// What one key does to the composer. `map_key` decides it without touching any state; the edit
// itself travels as a `TextEdit` holding the text and cursor before and after, so the caller can
// still veto it (a paste burst in progress) or undo it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavik::tui::input {

// App facts copied into an edit when it is built, for the editor's follow-up effects.
struct EditSnapshot {
  bool modal_open = false;
  bool search_open = false;
  bool help_visible = false;
  bool editor_flag_a = false;
  bool editor_flag_b = false;
  bool queued_text_present = false;
  bool transcript_non_empty = false;
  bool turn_active = false;

  friend bool operator==(const EditSnapshot&, const EditSnapshot&) = default;
};

struct TextEdit {
  std::string inserted;  // empty for deletions
  std::string before_text;
  std::size_t before_cursor = 0;  // as it was, not normalised
  bool escape_key = false;
  bool return_key = false;
  bool backspace_key = false;
  bool delete_key = false;
  EditSnapshot snapshot;
  bool composer_empty = false;
  std::string after_text;
  std::size_t after_cursor = 0;

  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

enum class ComposerActionKind : std::uint8_t {
  Ignored,
  Escape,
  Interrupt,
  Undo,
  CursorLeft,
  CursorRight,
  LineStart,
  LineEnd,
  TranscriptLineUp,
  TranscriptLineDown,
  CursorUp,
  CursorDown,
  PageUp,
  PageDown,
  ScrollToTop,
  ScrollToBottom,
  EnterShellMode,
  ToggleHelp,
  TextEdit,
  Submit,
  ToggleTranscriptView,
  ToggleVerbosity,
  BackgroundTasks,
  CyclePermissionMode,
  ToggleFastMode,
  PasteImage,
  Paste,
  FooterUp,
  FooterDown,
  FooterRight,
  FooterLeft,
  FooterActivate,
  FooterLeave,
};

struct ComposerAction {
  ComposerActionKind kind = ComposerActionKind::Ignored;
  std::string text;              // Submit: the composer text; EnterShellMode: the mode name
  std::optional<TextEdit> edit;  // TextEdit only

  friend bool operator==(const ComposerAction&, const ComposerAction&) = default;
};

// "TextEdit", "CursorLeft", ... for logs and test failures.
const char* action_name(ComposerActionKind kind);

}  // namespace tavik::tui::input
