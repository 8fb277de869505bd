#pragma once
// Draws the Background tasks dialog as a bordered panel: a header with the count of running
// work, then either one row per task (its state tag, label and latest activity) or the details
// of one task through a view chosen by its kind, and a hint line naming the keys that do
// something for the task in question. Pure drawing: the snapshots are read by the caller.

#include <cstdint>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/style.hpp"
#include "tui/agent_view/tasks_dialog.hpp"
#include "tui/render/wrapped_text.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::agent_view {

void render_background_tasks(const BackgroundTasksDialog& dialog, const std::vector<coordinator::TaskSnapshot>& tasks,
                             term::Buffer& buf, term::Rect area, const screen::Palette& palette, std::uint64_t now_ms);

using render::details::render_wrapped_text;

// The details views of a shell command and of a local agent, from row `row` down; each returns
// the row after its last one.
std::uint16_t render_shell_details(term::Buffer& buf, term::Rect inner, std::uint16_t row, std::uint16_t bottom,
                                   const coordinator::TaskSnapshot& task, std::uint64_t now_ms,
                                   const screen::Palette& palette);
std::uint16_t render_agent_details(term::Buffer& buf, term::Rect inner, std::uint16_t row, std::uint16_t bottom,
                                   const coordinator::TaskSnapshot& task, std::uint64_t now_ms,
                                   const screen::Palette& palette);

}  // namespace tavik::tui::agent_view
