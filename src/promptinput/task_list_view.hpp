#pragma once
// Which tasks the task list panel above the composer shows, in which order, in how many rows, and
// what the line for the hidden rest says. The panel's height and its drawing both come from this
// one pure function, so they never disagree.
//
// With more tasks than rows: tasks completed in the last 30 s first, then those in progress, then
// the pending ones (unblocked before blocked), then older completed ones; each group in id order
// (numeric ids by value, others by bytes).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::promptinput {

struct TaskListEntry {
  std::string label;
  std::vector<std::string> blocked_by;
  std::uint8_t status = 0;  // 0 pending, 1 in progress, 2 completed
};

struct TaskListInput {
  std::vector<TaskListEntry> entries;
  std::vector<std::pair<std::string, std::uint64_t>> completion_stamps;  // label, Unix ms
  std::uint64_t now = 0;
  std::uint16_t height = 0;
  std::uint16_t width = 0;
};

struct TaskListRow {
  std::string label;
  std::vector<std::string> active_blockers;
  std::string_view glyph;       // "□", "■" or "✔"
  std::string_view colour_key;  // "", "verado" or "success"
  std::uint16_t text_width = 0;
  bool completed = false;
  bool in_progress = false;
  bool blocked = false;
};

struct TaskListView {
  std::vector<TaskListRow> rows;
  std::string overflow_line;
  std::size_t hidden_in_progress = 0;
  std::size_t hidden_pending = 0;
  std::size_t hidden_completed = 0;
  std::size_t completed = 0;
  std::size_t in_progress = 0;
  std::size_t pending = 0;
  std::size_t total = 0;
  std::size_t max_rows = 0;
  bool overflowed = false;
};

TaskListView task_list_view(const TaskListInput& input);

}  // namespace tavik::promptinput
