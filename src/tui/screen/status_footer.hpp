#pragma once
// The status footer: one row under the composer with a left group of pills (permission mode,
// jump-to-bottom, queue, teammates, background tasks, working directory, double-press hint) and
// a right group (background elapsed time, goal, new-session hint, context left before
// compaction). Every pill is optional; an absent input takes no room. Recomputed every frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "permissions/permission_mode.hpp"
#include "term/buffer.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::screen {

enum class GoalStatus : std::uint8_t { None, Active, Paused, Complete, Archived };

// The per-frame status fields the footer shows, built by the event loop.
struct FooterStatus {
  std::optional<std::uint64_t> background_elapsed_ms;
  GoalStatus goal_status = GoalStatus::None;
  std::uint64_t goal_elapsed_ms = 0;
  std::optional<std::string> new_session_hint;
  bool compact_known = false;
  std::uint32_t compact_percent_left = 100;
  std::string working_directory;
  std::optional<std::string> double_press_hint;
};

// Footer segments the key handling can focus; a focused segment highlights its pill.
inline constexpr int kFooterSegmentTeammateSelector = 0;
inline constexpr int kFooterSegmentTeamsDialog = 3;
inline constexpr int kFooterSegmentNone = 6;

// What the footer reads of the App state (counts already taken by their owners).
struct FooterState {
  permissions::PermissionMode mode = permissions::PermissionMode::Default;
  bool follow_bottom = true;
  std::uint64_t content_height = 0;
  std::size_t queued_messages = 0;
  std::size_t active_teammates = 0;  // teammate tasks pending or running
  bool teams_dialog_open = false;
  std::size_t background_active = 0;  // tasks pending or running
  std::size_t background_running = 0;
  int focused_segment = kFooterSegmentNone;
};

namespace frame {

void render_status_footer(term::Buffer& buffer, term::Rect area, const FooterState& state, const FooterStatus& status,
                          std::uint64_t unseen_count, bool scrolled_away, const Palette& palette);

}  // namespace frame

// The last two components of a directory joined by "/"; shorter paths whole, with "\" as "/".
std::string short_directory(const std::string& path);

}  // namespace tavik::tui::screen
