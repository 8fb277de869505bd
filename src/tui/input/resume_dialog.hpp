#pragma once
// The Resume Session dialog that /resume opens: the project's other stored sessions, newest
// first, each with its age and a label (its title, else its first prompt, else the start of its
// id), narrowed by a typed filter. Enter picks the selected session, Ctrl+C hands its id out for
// copying, Esc closes. Rows are selected by position, so two sessions stored in the same
// millisecond stay apart.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_registry.hpp"
#include "term/buffer.hpp"
#include "term/input_event.hpp"

namespace tavik::tui::input {

struct ResumeRow {
  std::string session_id;
  std::string age;
  std::string label;
  std::uint64_t updated_ms = 0;

  friend bool operator==(const ResumeRow&, const ResumeRow&) = default;
};

struct ResumeDialogState {
  std::string filter;
  std::vector<ResumeRow> rows;       // newest first; fixed while the dialog is open
  std::vector<std::size_t> visible;  // indexes into `rows` that pass the filter
  // The selection is a place in `visible`, not a session's update time: two sessions stored in
  // the same millisecond would share a time, so both lines would show, and Enter or Ctrl+C act
  // on, the first of them, and the other could never be resumed from here.
  std::size_t selected = 0;          // index into `visible`
  std::size_t top = 0;               // first visible row shown
  std::optional<std::uint16_t> list_height;

  std::size_t page_size() const { return list_height.value_or(20); }
  const ResumeRow* selected_row() const;
};

struct ResumeDialogOutcome {
  enum class Kind : std::uint8_t { None, Resume, CopyId, Close };
  Kind kind = Kind::None;
  std::string session_id;

  friend bool operator==(const ResumeDialogOutcome&, const ResumeDialogOutcome&) = default;
};

// "0s", "59s", "1m", "23h", "1d": whole units of the time since `then_ms`; a time ahead is 0s.
std::string format_age(std::uint64_t then_ms, std::uint64_t now_ms);

// The first prompt with the wrapped blocks the program adds (reminders, command echoes, hook
// output) taken out, trimmed.
std::string clean_preview(std::string text);

// The label of a stored session: its title when not blank, else its cleaned first prompt cut to
// 60 cells, else the first 8 characters of its id.
std::string session_label(std::string_view session_id, const std::optional<std::string>& title,
                          const std::optional<std::string>& preview);

// The dialog over the stored sessions of `cwd`, without `current_session_id` and without those
// another process has open. A session without a title has only the head of its transcript read.
ResumeDialogState load_resume_dialog(const session::SessionRegistry& registry,
                                     const std::filesystem::path& projects_dir, const std::string& cwd,
                                     std::string_view current_session_id, std::uint64_t now_ms);

// The dialog over already built rows (sorted here, newest first; equal times keep their order).
ResumeDialogState resume_dialog_from_rows(std::vector<ResumeRow> rows);

void apply_resume_filter(ResumeDialogState& state);

ResumeDialogOutcome handle_resume_key(ResumeDialogState& state, const term::KeyEvent& key);

// Draws the dialog into `area` and records the list's height for page moves.
void render_resume_dialog(ResumeDialogState& state, term::Buffer& buf, term::Rect area);

}  // namespace tavik::tui::input
