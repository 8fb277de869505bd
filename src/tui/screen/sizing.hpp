#pragma once
// Sizing rules shared by the renderers: the modal dialog rectangle, the composer region's height
// and the height the inline viewport wants. Pure functions of their inputs; they draw nothing.
// Every sum saturates at 65535 and every difference stops at 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "term/geometry.hpp"
#include "tui/screen/overlays.hpp"
#include "tui/screen/transcript_view.hpp"

namespace tavik::tui::screen {

struct ComposerText {
  std::string_view text;
  std::size_t cursor = 0;  // byte offset
};

struct InlineSizing {
  std::uint64_t committed_count = 0;  // entries already written to the scrollback
  std::uint64_t turn_elapsed_ms = 0;
  std::uint16_t width = 0;
  std::uint16_t rows = 0;
  std::uint16_t previous_height = 0;  // the viewport height last asked for
};

// Everything besides the transcript that the inline viewport has to hold, each measured by its
// owner (0 when absent).
struct InlineChrome {
  ComposerText composer;
  Overlays overlays;
  bool turn_in_flight = false;
  std::uint16_t task_panel_rows = 0;
  std::uint16_t ultraplan_rows = 0;  // before the rows / 3 limit
  std::optional<std::uint16_t> queued_preview_lines;
  std::uint16_t command_popup_rows = 0;
  std::uint16_t mention_candidates = 0;
  std::uint16_t agent_footer_rows = 0;
};

namespace landing {

// The middle 90 % of the width and 70 % of the height.
term::Rect centered_rect(term::Rect area);

// The centred dialog rectangle grown to at least 30 rows, moved up rather than cut at the bottom.
term::Rect resume_dialog_area(term::Rect frame);

// The resume dialog's rectangle laid out over the rows above the `footer_rows` bottom rows, so
// the help leaves the status footer (permission mode, exit hint) in view while it is open.
term::Rect help_overlay_area(term::Rect frame, std::uint16_t footer_rows);

// Rows the composer box's region gets in an inline frame of `width` × `height`. An open dialog is
// drawn in that region: a list dialog there gets up to 30 rows (all but one of a smaller screen),
// enough for its filter, a page of its list and its key hints.
std::uint16_t composer_height(const ComposerText& composer, const Overlays& overlays, std::uint16_t width,
                              std::uint16_t height);

// Rows the composer box takes before any dialog raises it: min(max(rows + 2, 3), the cap).
std::uint16_t composer_box_rows(const ComposerText& composer, std::uint16_t width, std::uint16_t cap);

// Rows the inline viewport wants: the live tail of the transcript, the panels, the composer, the
// popups and the footers, bounded by the terminal's rows and at least 1.
std::uint16_t inline_viewport_height(TranscriptView& view, const InlineChrome& chrome, const InlineSizing& sizing);

}  // namespace landing

}  // namespace tavik::tui::screen
