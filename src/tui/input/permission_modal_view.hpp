#pragma once
// How a permission question is drawn in line after the transcript: an empty line, the title
// rule, the body of its kind (the call, the plan under review, the workflow's review, the
// question form) and the options block with the note typed for the chosen option and the keys.

#include <cstdint>
#include <vector>

#include "term/text.hpp"
#include "tui/input/permission_modal.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::input {

inline constexpr std::string_view kModalKeysHint = "Tab: append text · Enter: submit · ↑/↓: choose option · Esc: cancel";

// The modal's lines, `width` columns wide; `rows`: the rows it has on screen (a plan taller than
// that says how to scroll it).
std::vector<term::Line> permission_modal_lines(const PermissionModal& modal, std::uint16_t width, std::uint16_t rows,
                                               const screen::Palette& palette);

}  // namespace tavik::tui::input
