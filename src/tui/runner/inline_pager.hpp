#pragma once
// The inline interface's transcript pager (Ctrl+O): most of an inline conversation lives in the
// terminal's scrollback, where it can no longer be restyled, so the pager shows the whole
// transcript again on the alternate screen, scrollable and with its own verbosity switch. It
// shows the transcript as it was when it opened; the caller's work goes on behind it on every
// pass (permission questions, the running turn), and what finishes meanwhile reaches the inline
// view once the pager closes.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/base/error.hpp"
#include "term/buffer.hpp"
#include "term/console.hpp"
#include "term/input_event.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::runner {

struct InlinePager {
  TranscriptState snapshot;
  TranscriptRenderCache cache;
  std::uint64_t offset = kFollowBottom;  // the first display row shown; starts at the bottom
  std::uint16_t page = 0;                // the transcript area's height at the last draw
  std::uint64_t content = 0;             // the snapshot's display rows at the last draw
  std::uint8_t verbosity = 2;
  bool redraw = true;
};

InlinePager open_inline_pager(const TranscriptState& transcript);

// Draws the pager over `area`; records the page and content heights it drew with.
void draw_inline_pager(InlinePager& pager, term::Buffer& buf, term::Rect area, const ThemeStyles& styles,
                       const TranscriptRenderOptions& options);

// After a frame: the offset no further down than the last page.
void clamp_pager_offset(InlinePager& pager);

enum class PagerKey : std::uint8_t { Ignored, Close };

// Scroll keys, Ctrl+E (verbosity) and the keys that close it; sets `redraw` where the view changed.
PagerKey handle_pager_key(InlinePager& pager, const term::KeyEvent& key);

// What the pager needs of the loop it runs inside.
struct PagerHost {
  term::Console* console = nullptr;
  // Called on every pass before anything is drawn: the caller's own work. True closes the pager
  // (a question now waits for the user behind it).
  std::function<bool()> on_pass;
  std::function<Result<std::optional<term::Event>>(std::chrono::milliseconds)> next_event;
  const ThemeStyles* styles = nullptr;
  std::function<TranscriptRenderOptions()> options;
};

// Runs the pager on the alternate screen until it is closed; the screen is given back whether
// or not it fails. An error is the terminal's (draw, flush or input).
Status run_inline_pager(InlinePager& pager, const PagerHost& host);

}  // namespace tavik::tui::runner
