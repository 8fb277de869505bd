/*
 * Turns collected task rows into the panel in steps that share one TaskPanelState: the refresh
 * updates that state and may empty the list, then the height and the lines are worked out from the
 * rows it returned. Height and lines only read the state, and in the open form both go through the
 * same layout call, so they agree as long as they get the same rows, state, sizes and time. While
 * tasks_compact is set, the panel shrinks to its header and the tasks in progress.
 */
#include "tui/render/task_panel.hpp"

#include <algorithm>

#include "platform/text/control_escape.hpp"
#include "promptinput/task_list_view.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::render {

namespace {

// Compared with a strict "greater than": a stamp 59999 ms old is still kept, one 60000 ms old is
// dropped.
constexpr std::uint64_t kRecentKeepMs = 59999;
constexpr std::uint64_t kClearAfterMs = 5000;
constexpr std::size_t kCollapseAt = 7;

// The layout gets ids, blockers and statuses but no subjects; those are looked up again by id when
// the lines are built.
promptinput::TaskListView layout(const std::vector<TaskPanelRow>& rows, const TaskPanelState& state,
                                 std::uint16_t height, std::uint16_t width, std::uint64_t now) {
  promptinput::TaskListInput in;
  for (const auto& row : rows) in.entries.push_back({row.id, row.blocked_by, row.status});
  in.completion_stamps = state.recent_completions;
  in.now = now;
  in.height = height;
  in.width = width;
  return promptinput::task_list_view(in);
}

bool contains_id(const auto& pairs, const std::string& id) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == id; });
}

}  // namespace

TaskPanelFrame refresh_task_panel(TaskPanelState& state, std::vector<TaskPanelRow> rows, std::uint64_t now) {
  // Stamps the change to completed, so the old statuses must be read here before they are replaced
  // below. Without that test, a task whose stamp had expired would be stamped afresh. On the first
  // refresh nothing is remembered yet, and tasks already completed get the current time.
  for (const auto& row : rows) {
    if (row.status != 2) continue;
    const bool was_completed = std::any_of(state.previous_statuses.begin(), state.previous_statuses.end(),
                                           [&](const auto& p) { return p.first == row.id && p.second == 2; });
    if (!was_completed && !contains_id(state.recent_completions, row.id))
      state.recent_completions.emplace_back(row.id, now);
  }
  // A stamp later than now, as after the clock is set back, counts as age 0; a plain unsigned
  // subtraction would wrap and drop it at once.
  std::erase_if(state.recent_completions,
                [now](const auto& p) { return (now > p.second ? now - p.second : 0) > kRecentKeepMs; });
  state.previous_statuses.clear();
  for (const auto& row : rows) state.previous_statuses.emplace_back(row.id, row.status);

  TaskPanelFrame frame;
  // all_of is true for an empty range, so without the first test an empty list would start the
  // timer.
  const bool all_done =
      !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const TaskPanelRow& r) { return r.status == 2; });
  // A list first seen finished at 1000 arms the timer for 6000, and the first refresh at 6000 or
  // later clears it. An unfinished task or an empty list in between disarms the timer, and the
  // wait starts over.
  if (!all_done) {
    state.clear_armed = false;
  } else if (!state.clear_armed) {
    state.clear_armed = true;
    state.clear_at_ms = now + kClearAfterMs;
  } else if (now >= state.clear_at_ms) {
    state.clear_armed = false;
    state.recent_completions.clear();
    state.previous_statuses.clear();
    rows.clear();
    frame.reset_due = true;
  }
  // Collapses on the crossing alone: going from 6 rows to 7 sets the flag, 7 to 8 leaves it as it
  // is, so a panel expanded between refreshes stays open. A cleared list counts as 0 rows, so the
  // next long one collapses again.
  if (rows.size() >= kCollapseAt && state.last_row_count < kCollapseAt) state.tasks_compact = true;
  state.last_row_count = rows.size();
  frame.rows = std::move(rows);
  return frame;
}

std::uint16_t task_panel_height(const std::vector<TaskPanelRow>& rows, const TaskPanelState& state,
                                std::uint16_t frame_height, std::uint16_t frame_width, std::uint64_t now) {
  if (rows.empty()) return 0;
  if (state.tasks_compact) {
    const auto busy = std::count_if(rows.begin(), rows.end(), [](const TaskPanelRow& r) { return r.status == 1; });
    // The 2 stands for the empty first line and the header; this must match the lines built in
    // task_panel_lines.
    return static_cast<std::uint16_t>(2 + busy);
  }
  const auto view = layout(rows, state, frame_height, frame_width, now);
  return static_cast<std::uint16_t>(2 + view.rows.size() + (view.overflow_line.empty() ? 0 : 1));
}

std::vector<term::Line> task_panel_lines(const std::vector<TaskPanelRow>& rows, const TaskPanelState& state,
                                         std::uint16_t frame_height, std::uint16_t width, std::uint64_t now,
                                         const screen::Palette& palette) {
  using screen::Role;
  std::vector<term::Line> lines;
  lines.emplace_back();
  const auto view = layout(rows, state, frame_height, width, now);
  std::string header = "  " + std::to_string(view.total) + " tasks (" + std::to_string(view.completed) + " done, ";
  if (view.in_progress) header += std::to_string(view.in_progress) + " in progress, ";
  header += std::to_string(view.pending) + " open)";
  if (state.tasks_compact) header += " [collapsed]";
  lines.push_back(term::Line({term::Span(header, palette.style(Role::Inactive))}));

  const auto subject_of = [&rows](const std::string& id) -> std::string {
    for (const auto& r : rows) {
      if (r.id == id) return r.subject;
    }
    return {};
  };
  if (state.tasks_compact) {
    // Signed arithmetic, as width - 15 can go below zero: width 80 cuts at 65, width 10 gives -5
    // and so the minimum of 15.
    const std::size_t cut = static_cast<std::size_t>(std::max<int>(static_cast<int>(width) - 15, 15));
    for (const auto& row : rows) {
      if (row.status != 1) continue;
      lines.push_back(term::Line(
          {term::Span("  ", term::Style{}), term::Span("\xE2\x96\xA0", palette.style(Role::Brand)),
           term::Span(" ", term::Style{}),
           term::Span(screen::text_width::truncate_end(text::escape_format_characters(row.subject), cut),
                      palette.style(Role::Text).bold())}));
    }
    return lines;
  }
  for (const auto& line : view.rows) {
    term::Style mark = line.completed     ? palette.style(Role::Success)
                       : line.in_progress ? palette.style(Role::Brand)
                                          : palette.style(Role::Inactive);
    term::Style text = line.completed     ? palette.style(Role::Inactive).dim().crossed_out()
                       : line.in_progress ? palette.style(Role::Text).bold()
                                          : palette.style(Role::Text);
    // An open blocker greys the subject; bold or crossed out, it keeps saying what state it is in.
    if (line.blocked) {
      if (const auto inactive = palette.style(Role::Inactive).fg) text = text.with_fg(*inactive);
      text = text.dim();
    }
    std::vector<term::Span> spans{
        term::Span("  ", term::Style{}), term::Span(screen::text_width::pad_wide_glyphs(line.glyph), mark),
        term::Span(" ", term::Style{}),
        term::Span(screen::text_width::truncate_end(text::escape_format_characters(subject_of(line.label)), line.text_width),
                   text)};
    if (line.blocked) {
      // Sorted as text on a copy, since the view is const: blockers 3 and 1 read "#1, #3", and
      // "10" comes before "2".
      std::vector<std::string> ids = line.active_blockers;
      std::sort(ids.begin(), ids.end());
      std::string blocked = " \xE2\x80\xBA blocked by ";
      for (std::size_t i = 0; i < ids.size(); ++i) blocked += (i ? ", #" : "#") + ids[i];
      spans.emplace_back(blocked, palette.style(Role::Inactive));
    }
    lines.push_back(term::Line(std::move(spans)));
  }
  if (!view.overflow_line.empty()) {
    lines.push_back(term::Line({term::Span("  " + view.overflow_line, palette.style(Role::Inactive))}));
  }
  return lines;
}

}  // namespace tavik::tui::render
