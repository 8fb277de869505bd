#pragma once
// The rewind dialog: the earlier prompts of the conversation, and for the one chosen what to put
// back (the code, the conversation, both, or a note in place of what followed). The keys only
// change the dialog and say when a choice is confirmed; carrying it out is the runner's.
//
//   RewindDialogState d = new_rewind_dialog(items);  // the last prompt highlighted
//   RewindKeyOutcome o = handle_rewind_key(d, key);  // Apply{index, choice, feedback} on Enter
//
// Each summarising choice keeps the feedback typed while it is highlighted, for the dialog's life.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/input_event.hpp"
#include "tui/input/message_selector.hpp"

namespace tavik::tui::input {

// The selector's choices; the dialog offers every one but `SummarizeUpToHere`.
using RewindChoice = RestoreChoice;
enum class RewindPhase : std::uint8_t { List, Options };

struct RewindItem {
  std::string label;
  std::string text;  // the prompt's full text, back in the composer after a conversation rewind
  std::optional<std::vector<std::string>> changed_files;
  std::size_t lines_added = 0;
  std::size_t lines_removed = 0;
  bool has_changes() const { return changed_files && !changed_files->empty(); }
};

struct RewindDialogState {
  std::vector<RewindItem> items;
  std::string feedback;             // typed while "Summarize from here" is highlighted
  std::vector<RewindChoice> options;
  std::size_t option_cursor = 0;
  RewindPhase phase = RewindPhase::List;
  std::size_t list_cursor = 0;
  std::size_t chosen = 0;
};

struct RewindKeyOutcome {
  enum class Kind : std::uint8_t { Handled, Close, Apply };
  Kind kind = Kind::Handled;
  std::size_t index = 0;  // Apply: the rewind point
  RewindChoice choice = RewindChoice::NeverMind;
  std::optional<std::string> feedback;  // Apply of a summarising choice: trimmed, none when empty
};

// With file changes: code and conversation, conversation, code; without: conversation alone;
// then summarize from here and never mind. The selector's "summarize up to here" is not offered:
// a rewind forks or summarises from the chosen prompt on, never what came before it.
std::vector<RewindChoice> restore_options(bool has_changes);

// The list label of a prompt's whole text (its text blocks joined): "<empty message>" when only
// white space, "! command", "Skill(name)", "/name args", or the text cut to 71 characters and "…".
std::string rewind_label(std::string_view text);

RewindDialogState new_rewind_dialog(std::vector<RewindItem> items);
RewindKeyOutcome handle_rewind_key(RewindDialogState& state, const term::KeyEvent& key);
void render_rewind_dialog(const RewindDialogState& state, term::Buffer& buf, term::Rect area);

}  // namespace tavik::tui::input
