#pragma once
// How the inline viewport's rows are shared each frame: the transcript tail (finished entries
// not yet committed plus the live output), the prompt block (composer, panels, pickers or the
// open dialog), a one-row footer and the agent switcher. The same rules applied to the whole
// screen say when the live output no longer fits and must be sealed into entries.
//
// Heights are 16-bit row counts; sums saturate at 65535 and differences stop at 0.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "term/geometry.hpp"
#include "tui/screen/overlays.hpp"

namespace tavik::tui::screen {

struct InlineLayoutInput {
  term::Rect viewport;  // after autoresize
  std::uint16_t screen_height = 0;
  std::size_t finished = 0;     // finished transcript entries
  std::uint64_t committed = 0;  // entries already in the scrollback
  std::size_t live_segments = 0;
  bool turn_running = false;
  std::uint64_t measured_tail = 0;  // display rows of the tail at the viewport's width
  Overlays overlays;
  std::optional<std::uint16_t> queued_strip_rows;  // present while the strip is shown
  std::uint16_t ultraplan_rows = 0;
  std::uint16_t task_panel_rows = 0;
  std::uint16_t composer_rows = 0;
  std::uint16_t slash_candidates = 0;    // 0: picker closed
  std::uint16_t mention_candidates = 0;  // 0: picker closed
  std::uint16_t switcher_rows = 0;       // at most 4
};

struct InlineLayout {
  bool live_content = false;
  bool separator = false;
  std::uint16_t measured = 0;  // M
  std::uint16_t desired = 0;   // D: separator + M
  std::uint16_t compact = 0;   // transcript height after the prompt block took its share
  // Prompt block parts (0 when not shown).
  std::uint16_t queued = 0, ultraplan = 0, tasks = 0, composer = 0, pickers = 0;
  std::uint16_t need = 0;  // N
  bool footer = false;
  term::Rect transcript, prompt, footer_area, switcher;
};

namespace inline_layout {

InlineLayout compute(const InlineLayoutInput& in);

// Whether the live output is taller than the rows the layout would leave it on the whole screen
// (then the event loop seals the finished live segments into entries).
bool live_overflows(const InlineLayoutInput& in);

}  // namespace inline_layout

}  // namespace tavik::tui::screen
