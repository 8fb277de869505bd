#pragma once
// The full-screen frame: one complete picture of the interface on the alternate screen.
//
// A fixed pipeline: decide from the state which elements exist and how tall each is, split the
// frame into rows, and draw them in a fixed order so later elements (popups, dialogs) overwrite
// earlier ones. The landing screen stands in for an empty session. Panels and dialogs owned by
// other parts of the interface plug in through `FramePanels`; an absent hook draws nothing.
//
// Besides drawing, the frame keeps the scroll state consistent with what it drew: the content
// height, the offset while following the bottom, the transcript region and the text under it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "tui/screen/composer_box.hpp"
#include "tui/screen/overlays.hpp"
#include "tui/screen/palette.hpp"
#include "tui/screen/scroll.hpp"
#include "tui/screen/status_footer.hpp"
#include "tui/screen/transcript_view.hpp"

namespace tavik::tui::screen {

// Header and landing fields of the per-frame status record.
struct HeaderStatus {
  std::string status_note;
  std::string model_note;
  std::string provider_name;
  std::string model_name;
  std::uint64_t turn_elapsed_ms = 0;
};

using AreaPainter = std::function<void(term::Buffer&, term::Rect)>;
// Also given how many of the modal's first rows lie above the area (scrolled out of view).
using ModalPainter = std::function<void(term::Buffer&, term::Rect, std::uint64_t)>;

struct FramePanels {
  AreaPainter agent_view;        // the whole frame, instead of everything else
  AreaPainter background_tasks;  // likewise
  AreaPainter ultraplan;
  AreaPainter task_panel;
  AreaPainter queued_preview;
  AreaPainter teams_view;  // drawn in the composer region while the teams view is open
  AreaPainter popups;      // command and mention popups, given the composer's rectangle
  AreaPainter agent_footer;
  ModalPainter permission_modal;  // given the rows under the transcript content
  AreaPainter dialog;            // the open dialog, given the whole frame area
};

struct FrameInputs {
  TranscriptView* transcript = nullptr;
  ScrollState* scroll = nullptr;
  MouseSelection* selection = nullptr;
  ComposerBoxState composer;
  PromptTextRenderer render_text;
  Overlays overlays;
  bool turn_active = false;
  HeaderStatus header;
  FooterState footer;
  FooterStatus footer_status;
  bool coordinator_mode = false;
  bool ultraplan_planning = false;  // a planning run is present and not finished
  std::optional<int> effort_level;  // 0 low, 1 medium, 2 high, 3 xhigh; none: auto
  // Shown on the composer box's top border (vim editing's mode); none: nothing.
  std::optional<ComposerBadge> composer_badge;
  std::uint16_t ultraplan_rows = 0;
  std::uint16_t task_panel_rows = 0;
  std::optional<std::uint16_t> queued_preview_lines;
  std::uint16_t agent_footer_rows = 0;  // at most 4
  std::uint16_t teams_view_rows = 0;    // what the teams view needs, while it is open
  std::uint64_t unseen_count = 0;       // new replies since the view left the bottom
  std::uint64_t now_ms = 0;             // wall clock, for the empty-state animation
  FramePanels panels;
};

struct FrameOutput {
  std::optional<term::Position> cursor;
  std::optional<std::string> copied;             // selected text to send to the clipboard
  std::optional<term::Rect> composer_text_area;  // to record for mouse handling
  std::vector<std::string> screen_text;          // the transcript region's rows as drawn
};

// Draws one frame into `buffer` over `area`.
FrameOutput render_frame(term::Buffer& buffer, term::Rect area, FrameInputs& in, const Palette& palette);

}  // namespace tavik::tui::screen
