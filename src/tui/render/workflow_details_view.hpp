#pragma once
// The details of one workflow run as the background tasks' detail panes draw it: its name and
// run, its figures, summary, output and script, its log lines and the table of its phases with
// each agent's state and figures. Every frame folds the run's progress entries afresh; rows are
// drawn from a running row down and stop at the pane's bottom.
//
//   std::uint16_t row = inner.y;
//   if (auto flow = details::workflow_task_details(snapshot))
//     details::render_details_view(buf, inner, row, inner.bottom(), *flow, text, inactive, palette);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "term/buffer.hpp"
#include "term/text.hpp"
#include "tui/render/theme.hpp"
#include "tui/render/workflow_panel.hpp"

namespace tavik::tui::render::details {

// The workflow payload of a task, with its progress entries read.
struct WorkflowTaskDetails {
  std::string run_id;
  std::string name;
  std::vector<workflow_progress::WorkflowProgressEntry> entries;  // in arrival order
  std::optional<std::string> summary;
  std::optional<std::string> output;
  std::optional<std::string> script;
  std::uint64_t agent_count = 0;
  std::uint64_t total_tokens = 0;
  std::uint64_t tool_calls = 0;
};

// The details of a workflow task; none for a task of any other kind. Its summary is the run's
// description, the one the progress events carry.
std::optional<WorkflowTaskDetails> workflow_task_details(const coordinator::TaskSnapshot& task);

// Draws `line` on row `row` of `area`'s columns and moves `row` on, while `row` is above
// `bottom` (the first row that may not be drawn); otherwise drops it.
void push_line(term::Buffer& buf, term::Rect area, std::uint16_t& row, std::uint16_t bottom, const term::Line& line);

// "done"/"completed" read "done", "error"/"failed" read "failed", "start"/"started"/"running"
// read "running"; any other state as it is.
std::string normalize_state(std::string_view state);

// The view's rows from `row` down; on return `row` is one past the last row drawn. Labels are in
// `inactive`, values in `text`; the section headers take the palette's text colour in bold and a
// finished state its success colour.
void render_details_view(term::Buffer& buf, term::Rect area, std::uint16_t& row, std::uint16_t bottom,
                         const WorkflowTaskDetails& flow, const term::Style& text, const term::Style& inactive,
                         const ThemePalette& palette);

}  // namespace tavik::tui::render::details
