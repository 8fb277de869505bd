#pragma once
// The task list panel above the composer: a header with counts and one line per visible task
// (its mark, its subject, its open blockers). The rows come from the durable task list while the
// task tools are on, else from TodoWrite's list; the panel keeps a little memory between frames:
// which tasks turned completed recently, and a timer that clears a finished list after 5 s.
//
// Reading the rows touches the disk, so the runner collects them away from the interface's
// thread; everything here works on rows already read.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "term/text.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::render {

struct TaskPanelRow {
  std::string id;  // "todo-<i>" for the i-th to-do item
  std::string subject;
  std::vector<std::string> blocked_by;
  std::uint8_t status = 0;  // 0 pending, 1 in progress, 2 completed
};

struct TaskPanelState {
  std::vector<std::pair<std::string, std::uint64_t>> recent_completions;
  std::vector<std::pair<std::string, std::uint8_t>> previous_statuses;
  bool clear_armed = false;
  std::uint64_t clear_at_ms = 0;
  bool tasks_compact = false;
  std::size_t last_row_count = 0;
};

struct TaskPanelFrame {
  std::vector<TaskPanelRow> rows;
  bool reset_due = false;  // every task stayed completed for 5 s: the caller clears the list
};

// One refresh per frame; `rows` as collected, `now` in Unix milliseconds.
TaskPanelFrame refresh_task_panel(TaskPanelState& state, std::vector<TaskPanelRow> rows, std::uint64_t now);

std::uint16_t task_panel_height(const std::vector<TaskPanelRow>& rows, const TaskPanelState& state,
                                std::uint16_t frame_height, std::uint16_t frame_width, std::uint64_t now);

// The panel's lines for a region `width` wide: an empty first line, the header, the task lines and
// the overflow line (the painter drops what does not fit).
std::vector<term::Line> task_panel_lines(const std::vector<TaskPanelRow>& rows, const TaskPanelState& state,
                                         std::uint16_t frame_height, std::uint16_t width, std::uint64_t now,
                                         const screen::Palette& palette);

}  // namespace tavik::tui::render
