#pragma once
// The box the composer's pickers (slash commands, @-mentions) are drawn in: beside the composer,
// above it unless there is more room below, one column in, at most 60 columns wide.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::runner {

// Clears and frames a box for `rows` lines next to `composer` inside `frame`, titled `title`;
// the box's inside, or nothing when there is no room for it.
std::optional<term::Rect> draw_picker_box(term::Buffer& buf, term::Rect composer, term::Rect frame, std::uint16_t rows,
                                          std::string_view title, const screen::Palette& palette);

// One drawn row of a picker.
struct PickerPopupRow {
  std::string label;
  std::string description;
  bool selected = false;
  bool selectable = true;  // false for a status line standing in for an empty list
};

// The rows inside a box, one a row: "▸ " before the selected one, then its label; a status row
// is dimmed. With `descriptions` the labels line up in a column as wide as the longest shown (at
// most half the row) and each description follows, dimmed.
void draw_picker_rows(term::Buffer& buf, term::Rect inner, const std::vector<PickerPopupRow>& rows,
                      const screen::Palette& palette, bool descriptions);

// One candidate of the command popup; `kind` is "cmd", "skill" or "agent", empty for none.
struct CommandPopupRow {
  std::string name;  // without the slash
  std::string description;
  bool selected = false;
  std::string kind;
};

// The command popup's rows inside a box `popup_width` columns wide (borders included): "▸ " or
// two spaces, "/name" (accent and bold when selected), " [kind] " (or a single space without a
// kind), then the description cut so that the row stays inside the box, dimmed.
void draw_command_rows(term::Buffer& buf, term::Rect inner, std::uint16_t popup_width,
                       const std::vector<CommandPopupRow>& rows, const screen::Palette& palette);

}  // namespace tavik::tui::runner
