/*
 * Turns task snapshots into what the lists show: a one-line label, a section and a row. The
 * label's form follows the detail a snapshot holds, while the section follows its kind. Labels are
 * first built raw and escaped as a last step, either by the public label function or, for an Agent
 * View row, together with that row's other detail lines. The collected row set also carries the
 * main task's id, which the list builder needs to leave that task out.
 */
#include "tui/agent_view/task_rows.hpp"

#include "design-system/shortcut_hint.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;
namespace ds = design_system;

// Limits the quoted text alone; a prefix such as "@bob: " or a suffix such as " (done)" comes on
// top of it.
constexpr std::size_t kLabelChars = 40;

// At most `limit` characters: a longer text keeps limit - 1 of them and "…".
std::string cut(std::string_view text, std::size_t limit) {
  // Lengths are counted in characters, not bytes, so a multi-byte character is not split. With a
  // limit of 40, a text of 41 keeps 39 and the ellipsis makes 40.
  if (text::scalar_count(text) <= limit) return std::string(text);
  // Without this, limit - 1 would wrap around to a huge unsigned number.
  if (limit == 0) return std::string();
  return std::string(text::take_scalars(text, limit - 1)) + "\u2026";
}

// "done" for a finished run, else its status; ", unread" while nobody has been told it ended.
std::string marker(const co::TaskSnapshot& task) {
  std::string out(task.status == co::TaskStatus::Completed ? std::string_view("done")
                                                          : co::task_status_text(task.status));
  if (task.status == co::TaskStatus::Completed && !task.notified) out += ", unread";
  return out;
}

// The kind's own name: a sub-agent's type, a teammate's name, a workflow's name.
std::optional<std::string> own_name(const co::TaskSnapshot& task) {
  if (const auto* agent = std::get_if<co::AgentTaskDetail>(&task.detail)) return agent->agent_type;
  if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) return mate->agent_name;
  if (const auto* flow = std::get_if<co::WorkflowTaskDetail>(&task.detail)) return flow->name;
  // An empty result makes build_task_row fall back to the description for the row's name.
  return std::nullopt;
}

// A shell's own words: it ran, it is done, it went wrong, somebody stopped it.
std::string_view shell_marker(co::TaskStatus status) {
  // A shell that has not started yet reads as "running" too.
  switch (status) {
    case co::TaskStatus::Completed: return "done";
    case co::TaskStatus::Failed: return "error";
    case co::TaskStatus::Killed: return "stopped";
    case co::TaskStatus::Pending:
    case co::TaskStatus::Running: return "running";
  }
  return "running";
}

// A teammate's own state is looked at before its status. Waiting for plan approval wins over
// everything else, and idle counts just while the teammate runs, so one that completed while
// marked idle lands in Completed.
RowGroup group_of(const co::TaskSnapshot& task) {
  if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) {
    if (mate->awaiting_plan_approval) return RowGroup::NeedsInput;
    if (mate->idle && task.status == co::TaskStatus::Running) return RowGroup::Idle;
  }
  switch (task.status) {
    case co::TaskStatus::Pending:
    case co::TaskStatus::Running: return RowGroup::Working;
    case co::TaskStatus::Completed: return RowGroup::Completed;
    case co::TaskStatus::Failed: return RowGroup::Failed;
    case co::TaskStatus::Killed: return RowGroup::Stopped;
  }
  return RowGroup::Working;
}

}  // namespace

// Tries the detail types one after another and returns from the first that matches; a snapshot
// with none of them gets the common form at the end. The result is unescaped, so a caller that
// shows it has to escape it.
static std::string raw_task_row_label(const co::TaskSnapshot& task) {
  if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) {
    // The label already opens with "@" and the name, so a description that begins the same way
    // gives place to the prompt.
    const std::string& text = task.description.starts_with("@") ? mate->prompt : task.description;
    return "@" + mate->agent_name + ": " + cut(text, kLabelChars);
  }
  if (const auto* flow = std::get_if<co::WorkflowTaskDetail>(&task.detail)) {
    // The first one present wins: the workflow's label, then the task's summary, then the
    // workflow's name.
    const std::string& text = flow->label ? *flow->label : task.summary ? *task.summary : flow->name;
    std::string state;
    if (task.status == co::TaskStatus::Completed) {
      state = "done";
    } else if (task.status == co::TaskStatus::Running) {
      // A running workflow shows its agent count in place of a status word, which is why this
      // branch builds its own state instead of calling marker().
      state = std::to_string(flow->agent_count) + (flow->agent_count == 1 ? " agent" : " agents");
    } else {
      state = std::string(co::task_status_text(task.status));
    }
    if (task.status == co::TaskStatus::Completed && !task.notified) state += ", unread";
    return cut(text, kLabelChars) + " (" + state + ")";
  }
  if (const auto* shell = std::get_if<co::LocalBashTaskDetail>(&task.detail)) {
    return cut(shell->show_description ? task.description : shell->command, kLabelChars) + " (" +
           std::string(shell_marker(task.status)) + ")";
  }
  if (const auto* remote = std::get_if<co::RemoteAgentTaskDetail>(&task.detail)) {
    // A review run is named by what it is and where it stands, whatever its title.
    if (remote->is_ultrareview) {
      if (task.status == co::TaskStatus::Completed) {
        return "ultrareview ready \u00b7 " +
               ds::shortcut_hint::layout_hint_line("shift+\u2193", ds::KeyLabelStyle::Windows, "+") + " to view";
      }
      if (task.status == co::TaskStatus::Failed) return "ultrareview \u00b7 error";
      return "ultrareview \u00b7 setting up";
    }
    std::string progress;
    if (task.status == co::TaskStatus::Completed) {
      progress = "done";
    } else if (task.status == co::TaskStatus::Failed) {
      progress = "error";
    } else {
      progress = std::string(co::task_status_text(task.status)) + "\u2026";
    }
    return cut(remote->title, kLabelChars) + " \u00b7 " + progress;
  }
  if (const auto* dream = std::get_if<co::DreamTaskDetail>(&task.detail)) {
    const bool updating = dream->consolidating;
    // Files are counted once consolidation runs and has at least one; until then the sessions
    // stand in. Consolidating with 2 files gives "updating · 2 files", with none yet and 3
    // sessions "updating · 3 sessions".
    const std::uint64_t files = dream->files.size();
    std::string count = updating && files != 0
                            ? std::to_string(files) + (files == 1 ? " file" : " files")
                            : std::to_string(dream->sessions) + (dream->sessions == 1 ? " session" : " sessions");
    return task.description + " \u00b7 " + (updating ? "updating" : "starting") + " \u00b7 " + count + " (" +
           marker(task) + ")";
  }
  return cut(task.description, kLabelChars) + " (" + marker(task) + ")";
}

// A label quotes the model's words (a description, a command, a prompt): what hides or reorders
// characters shows as an escape.
std::string task_row_label(const co::TaskSnapshot& task) {
  // Escaping comes after the cut, so an escape is not chopped in the middle, though it can make
  // the label longer than the character limit.
  return text::escape_format_characters(raw_task_row_label(task));
}

// Whole seconds are used and the rest is dropped: 500 gives "00:00", not the dashes kept for 0.
// 3,599,999 is still "59:59", 3,661,000 gives "1:01:01" and 90,061,000 gives "25:01:01".
std::string format_elapsed(std::uint64_t ms) {
  if (ms == 0) return "--:--";
  auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  const std::uint64_t seconds = ms / 1000;
  // The remainder by 3600 takes whole hours out first, so the minutes stay below 60 in the long
  // form as well.
  const std::uint64_t minutes = (seconds % 3600) / 60;
  if (ms < 3'600'000) return two(minutes) + ":" + two(seconds % 60);
  return std::to_string(ms / 3'600'000) + ":" + two(minutes) + ":" + two(seconds % 60);
}

// A new task kind needs a case here; a value without one would land among the shells.
TaskGroup task_group(co::TaskKind kind) {
  switch (kind) {
    case co::TaskKind::LocalBash: return TaskGroup::Shells;
    case co::TaskKind::LocalAgent: return TaskGroup::LocalAgents;
    case co::TaskKind::RemoteAgent: return TaskGroup::RemoteAgents;
    case co::TaskKind::InProcessTeammate: return TaskGroup::Teammates;
    case co::TaskKind::LocalWorkflow: return TaskGroup::Workflows;
    case co::TaskKind::MonitorMcp: return TaskGroup::McpMonitors;
    case co::TaskKind::Dream: return TaskGroup::MemoryConsolidation;
  }
  return TaskGroup::Shells;
}

TaskRowSet collect_task_rows(const std::vector<co::TaskSnapshot>& tasks, std::optional<std::string> main_task_id) {
  TaskRowSet set;
  set.rows.reserve(tasks.size());
  // The values are matched to the fields of TaskRow by position, so a change in the order of those
  // fields has to be followed here.
  for (const auto& task : tasks)
    set.rows.push_back(
        TaskRow{task.id, task_row_label(task), task.started_at_ms, task.status, task_group(task.kind), task.background});
  set.main_task_id = std::move(main_task_id);
  return set;
}

// The kinds let through here are the ones own_name() can name. Detail lines are pushed in display
// order, with the summary, error and plan choices present just when the task has them.
std::optional<AgentRow> build_task_row(const co::TaskSnapshot& task) {
  if (task.kind != co::TaskKind::LocalAgent && task.kind != co::TaskKind::InProcessTeammate &&
      task.kind != co::TaskKind::LocalWorkflow) {
    return std::nullopt;
  }
  AgentRow row;
  row.id = task.id;
  row.agent_type = own_name(task);
  row.name = row.agent_type.value_or(task.description);
  row.status_line = std::string(co::task_kind_text(task.kind)) + " \u00b7 " + std::string(co::task_status_text(task.status));
  row.detail_lines.push_back("title: " + task.description);
  if (task.summary) row.detail_lines.push_back("progress: " + *task.summary);
  if (task.error) row.detail_lines.push_back("error: " + *task.error);
  // The peek names the digits that answer a plan waiting for the lead: 1 approves, another asks for changes.
  if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail); mate && mate->awaiting_plan_approval) {
    row.detail_lines.push_back("1. approve plan");
    row.detail_lines.push_back("2. reject / request changes");
    // An empty pending plan leaves the row's plan at its default, while the two choices are still
    // listed.
    if (!mate->pending_plan.empty()) row.plan = mate->pending_plan;
  }
  // The raw label is taken because the loop below escapes every detail line; the public one would
  // be escaped twice.
  row.detail_lines.push_back("label: " + raw_task_row_label(task));
  // Has to stay after the last push_back, or a line added later would be shown unescaped.
  for (auto& line : row.detail_lines) line = text::escape_format_characters(line);
  row.sort_order = static_cast<std::int64_t>(task.started_at_ms);
  row.kind = RowKind::InProcess;
  // Activity and group are worked out separately: a running teammate that is idle between turns is
  // Active here and still grouped as Idle.
  row.activity = co::is_terminal(task.status) ? RowActivity::Inactive : RowActivity::Active;
  row.group = group_of(task);
  return row;
}

}  // namespace tavik::tui::agent_view
