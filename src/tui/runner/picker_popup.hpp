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
#include "tui/screen/select_list.hpp"

namespace tavik::tui::runner {

// Clears and frames a box for `rows` lines next to `composer` inside `frame`, titled `title`;
// the box's inside, or nothing when there is no room for it.
std::optional<term::Rect> draw_picker_box(term::Buffer& buf, term::Rect composer, term::Rect frame, std::uint16_t rows,
                                          std::string_view title, const screen::Palette& palette);

// The list's window inside a box, one option a row: "▸ " before the focused one, then its label.
// With `descriptions` (one per option) the labels line up in a column as wide as the longest
// shown (at most half the row) and each description follows, dimmed.
void draw_picker_list(term::Buffer& buf, term::Rect inner, const screen::SelectList& list,
                      const screen::Palette& palette, const std::vector<std::string>* descriptions = nullptr);

}  // namespace tavik::tui::runner
