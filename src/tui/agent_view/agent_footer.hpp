#pragma once
// The agent footer under the status line: one row per session the interface can talk to, "@"
// and the session's name in its colour, then its label. When the rows outnumber the area the
// window scrolls so the selected row is the last one shown.

#include <cstddef>
#include <vector>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "tui/agent_view/session_rows.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::agent_view {

// `selected` is clamped to the last row; the "> " marker is drawn only while the footer has the
// keyboard focus.
void render_agent_footer(term::Buffer& buf, term::Rect area, const std::vector<SessionRow>& rows, std::size_t selected,
                         bool focused, const screen::Palette& palette);

}  // namespace tavik::tui::agent_view
