#pragma once
// The body of the permission modal that asks before a workflow runs, drawn as the workflow's
// graph: the overview, a two-column table of phases and their calls with status badges, the
// warnings and errors after it, a box with the focused node's detail (or the text being edited),
// then the options and the keys.

#include <cstdint>
#include <vector>

#include "term/text.hpp"
#include "tui/input/permission_modal.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::input {

std::vector<term::Line> workflow_graph_lines(const PermissionModal& modal, std::uint16_t width,
                                             const screen::Palette& palette);

}  // namespace tavik::tui::input
