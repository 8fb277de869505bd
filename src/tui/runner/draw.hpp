#pragma once
// One frame of the interface, drawn from App state through the screen's renderers: in full-screen
// mode the whole frame (header, transcript, composer box, status footer, or the landing screen of
// an empty session); in inline mode the viewport shared between the live transcript tail, the
// composer box and the footer, with finished entries (and, at start, the banner) written above it
// into the terminal's scrollback. The open permission question is drawn under the transcript.
//
// This file only gathers what the renderers ask for (the per-frame status, the composer view
// record and the hint of the moment); the layout rules live with the renderers.

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/retry.hpp"
#include "coordinator/task_registry.hpp"
#include "term/terminal.hpp"
#include "tui/agent_view/session_rows.hpp"
#include "tui/app/app.hpp"
#include "tui/input/composer_hints.hpp"
#include "tui/runner/inline_turn.hpp"
#include "tui/runner/task_panel_feed.hpp"
#include "tui/screen/inline_banner.hpp"
#include "tui/screen/inline_commit.hpp"
#include "tui/screen/scroll.hpp"

namespace tavik::tui::runner {

// What the frames remember from one to the next (kept by the event loop for one run).
struct DrawMemory {
  screen::ScrollState scroll;
  screen::MouseSelection selection;
  input::HintRotation hint_rotation;
  term::Rect composer_text_area;      // where the last frame drew the composer's text, for the mouse
  std::optional<std::string> copied;  // a finished mouse selection's text, for the loop to copy
  // The task panel: its memory between frames and the rows of the last one. The feed is made at
  // the first frame drawn with a lasting memory.
  render::TaskPanelState task_panel;
  std::vector<render::TaskPanelRow> task_rows;
  std::shared_ptr<TaskPanelFeed> task_feed;
  // The agent footer's rows, read again only when the session's tasks changed or a turn started
  // or ended.
  std::vector<agent_view::SessionRow> session_rows;
  std::optional<std::pair<std::uint64_t, bool>> session_rows_read;  // registry version, main idle
};

struct FrameInputs {
  bool inline_viewport = false;
  bool turn_running = false;
  std::chrono::milliseconds turn_elapsed{0};
  std::uint64_t now_ms = 0;       // wall clock: hint rotation, double-press hint, animations
  // How long ago the single Left press that a second one would turn into the Agent View was made
  // (none: no such press waits).
  std::optional<std::chrono::milliseconds> left_press_age;
  std::uint16_t screen_rows = 0;  // the terminal's rows (inline mode sizes the composer by them)
  DrawMemory* memory = nullptr;   // none: a fresh memory for this frame only
  // Inline mode: the running turn's commit marks (none between turns), and how many finished
  // entries are in the scrollback (the rest are drawn in the viewport).
  TurnCommitMarks* turn = nullptr;
  std::uint64_t committed = std::numeric_limits<std::uint64_t>::max();
  // The session's tasks, read for the agents an ultraplan run's panel lists (none: no agents).
  const coordinator::TaskRegistry* tasks = nullptr;
};

void draw_frame(term::Frame& frame, App& app, const FrameInputs& inputs);

// The transcript's options: the live progress of the background agents it shows, and the call a
// permission question waits for.
TranscriptRenderOptions transcript_render_options(const App& app);
// The same for what is written once and never redrawn (the inline scrollback, its live viewport
// and the transcript pager): every thinking block stays shown and an edit's diff is written
// whole, since a row cannot be folded or unfolded after it went to the terminal.
TranscriptRenderOptions scrollback_render_options(const App& app);

// Moves the transcript view one row, one page (the transcript's height as last drawn), or to
// either end, keeping the unseen-entries marker. Before any frame was drawn the page is the
// transcript region estimated for `screen`.
void scroll_transcript(App& app, DrawMemory& memory, screen::ScrollAction action, term::Rect screen);

// Editing and pasting bring a transcript the user scrolled up back to its end first (nothing
// when it already follows the end): the view follows the newest rows again, the unseen-entries
// marker is dropped and a pending double Down press is forgotten.
void snap_to_bottom(App& app, DrawMemory& memory, term::Rect screen);

// Before each frame: the first frame of a turn picks the spinner verb the turn keeps (from the
// wall clock's milliseconds), and the engine's retry progress is copied for the composer's title.
void prepare_busy_status(App& app, bool turn_running, const api::RetryStatus& retry, std::uint64_t now_ms);

// The composer hint in force for the App's state (pickers, modal, mode, busy, ...);
// `tasks_present`: the session's task table holds a task.
input::Hint hint_for(const App& app, bool turn_running, bool tasks_present = false);

// The banner's fields: provider, model and directory ("unknown" when empty) and the effort text.
screen::BannerContext banner_context(const App& app);

// In inline mode: the banner once at start, then the finished entries not yet written above the
// viewport, each once; after a change of the terminal's width the scrollback is written again.
// During a turn only what the turn's marks allow is written; when the live output outgrows the
// screen, its finished parts are sealed into entries first so they can go.
// Given the coming frame's inputs, the viewport is also sized to what that frame holds: it
// shrinks by the rows about to be committed before they are written (so no blank rows reach the
// scrollback), grows at once when the content needs more rows, and shrinks only between turns.
struct InlineCommitState {
  screen::InlineCommitCursor cursor;  // which entries are in the scrollback, each once
  std::uint64_t clear_count = 0;
  bool banner_written = false;
};
Status commit_finished_entries(term::Terminal& terminal, App& app, InlineCommitState& state,
                               const FrameInputs* frame = nullptr);

// Leaving an inline view (at exit, or to borrow the full screen): the viewport's rows are blanked
// so whatever follows (the next view, the resume hint, the shell's prompt) comes right after the
// conversation, on the viewport's top row. The loop's last commit has no
// frame after it to notice a width change that landed while it ran, so the width is checked once
// more after the blanking and, when it moved, the scrollback is written again at the new width
// (`recommit`; false after a loop that failed). A failed blanking or rewrite is logged and left
// alone: leaving the view never fails the run.
Status close_inline_view(term::Terminal& terminal, App& app, InlineCommitState& state, bool recommit);

// The viewport height the inline frame wants with `committed` entries in the scrollback.
std::uint16_t desired_inline_height(App& app, const FrameInputs& frame, std::uint64_t committed, std::uint16_t width,
                                    std::uint16_t rows, std::uint16_t previous);

}  // namespace tavik::tui::runner
