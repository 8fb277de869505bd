#pragma once
// The status panel of an active ultraplan run above the composer: the task, round and elapsed
// time, plan mode, the latest verdict and coverage, a seven-step phase strip, the action the open
// plan review offers and the session's plan entries. Built afresh from the App on every frame.

#include <cstdint>
#include <vector>

#include "term/text.hpp"
#include "tui/app/app.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

// The panel's lines (without its top rule) for an area `width` columns wide; none without a run.
std::vector<term::Line> widget_lines(const App& app, std::uint64_t now_ms, std::uint16_t width,
                                     const screen::Palette& palette);

// The rows the panel wants (its rule included, at least 3), capped at `max_rows`; 0 without a run.
std::uint16_t widget_height(const App& app, std::uint16_t max_rows, std::uint64_t now_ms);

// Draws the rule and the lines into `area`.
void render_widget(term::Buffer& buf, term::Rect area, const App& app, std::uint64_t now_ms,
                   const screen::Palette& palette);

}  // namespace tavik::tui::runner::ultraplan_cmd
