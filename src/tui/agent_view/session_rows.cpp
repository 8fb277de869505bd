/*
 * Derives the footer's session list from task snapshots. Snapshots are consumed one at a time into
 * intermediate rows, which are then sorted and put behind a "Main" row. Drawing order and the
 * lookup of a task's place both go through the same sorted list, so the index found for a task
 * matches its position in the rows built from the same snapshots. Nothing is kept between calls.
 */
#include "tui/agent_view/session_rows.hpp"

#include <algorithm>

#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;

constexpr std::size_t kMaxFooterRows = 4;

// Pending counts as active, so a task is listed before it starts running and drops out once it has
// ended.
bool is_active(const co::TaskSnapshot& task) {
  return task.status == co::TaskStatus::Pending || task.status == co::TaskStatus::Running;
}

bool is_session(const co::TaskSnapshot& task) {
  return task.kind == co::TaskKind::LocalAgent || task.kind == co::TaskKind::InProcessTeammate;
}

// The word after the label; an ended task says how it ended in the tasks dialog's words.
std::string_view status_word(co::TaskStatus status) {
  switch (status) {
    case co::TaskStatus::Pending: return "pending";
    case co::TaskStatus::Running: return "running";
    case co::TaskStatus::Completed: return "done";
    case co::TaskStatus::Failed: return "error";
    case co::TaskStatus::Killed: return "stopped";
  }
  return "pending";
}

// The sessions beside Main, in the order the rows show them.
std::vector<InProcessRow> active_sessions(const std::vector<co::TaskSnapshot>& tasks) {
  std::vector<InProcessRow> out;
  // The span is a shrinking window over `tasks`: each call below moves its front forward, and the
  // loop stops when no remaining snapshot gives a row.
  std::span<const co::TaskSnapshot> rest(tasks);
  while (auto row = next_in_process_row(rest)) out.push_back(std::move(*row));
  // The id breaks ties between equal start times, so the order does not depend on how the
  // snapshots arrive.
  std::stable_sort(out.begin(), out.end(), [](const InProcessRow& a, const InProcessRow& b) {
    if (a.sort_key != b.sort_key) return a.sort_key < b.sort_key;
    return a.task_id < b.task_id;
  });
  return out;
}

// The field names shift here: the entry's label becomes the row's name, and its activity becomes
// the row's label.
SessionRow row_of(InProcessRow entry) {
  return SessionRow{.name = std::move(entry.label),
                    .label = std::move(entry.activity),
                    .task_id = std::move(entry.task_id),
                    .color = std::move(entry.color),
                    .idle = entry.flag};
}

}  // namespace

std::string session_entry_label(const co::TaskSnapshot& task) {
  std::string text = task.description;
  if (task.kind == co::TaskKind::LocalAgent) {
    if (task.summary) text = *task.summary;
  } else if (task.kind == co::TaskKind::InProcessTeammate && text.starts_with('@')) {
    // A teammate's description that begins with "@" is replaced by its prompt; without teammate
    // details the description stays.
    if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) text = mate->prompt;
  }
  const std::string_view word = status_word(task.status);
  if (text::trim(text).empty()) return std::string(word);
  return text + " (" + std::string(word) + ")";
}

std::optional<InProcessRow> next_in_process_row(std::span<const co::TaskSnapshot>& snapshots) {
  while (!snapshots.empty()) {
    const co::TaskSnapshot& task = snapshots.front();
    // The front is dropped before the tests, so a skipped snapshot still advances the span. `task`
    // stays valid because the span only refers to the caller's storage.
    snapshots = snapshots.subspan(1);
    if (!is_session(task) || !is_active(task)) continue;
    InProcessRow row{.task_id = task.id, .sort_key = task.started_at_ms, .activity = session_entry_label(task)};
    // The details decide this branch, not the task kind; a session without teammate details takes
    // its description as the label and stays not idle.
    if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) {
      row.label = mate->agent_name;
      row.color = mate->color;
      row.flag = mate->idle;
    } else {
      row.label = task.description;
      row.color = "blue";
    }
    // The footer quotes the model's words as the transcript does: hidden characters as escapes.
    row.label = text::escape_format_characters(row.label);
    row.activity = text::escape_format_characters(row.activity);
    return row;
  }
  return std::nullopt;
}

std::vector<SessionRow> collect_session_rows(const std::vector<co::TaskSnapshot>& tasks, bool main_idle) {
  const auto sessions = active_sessions(tasks);
  std::vector<SessionRow> rows;
  // Checked before "Main" is added, so an empty result means there is no one else to talk to.
  if (sessions.empty()) return rows;
  rows.reserve(sessions.size() + 1);
  rows.push_back(SessionRow{.name = "Main", .label = main_idle ? "idle" : "active", .idle = main_idle});
  for (InProcessRow entry : sessions) rows.push_back(row_of(std::move(entry)));
  return rows;
}

std::vector<TeammateName> active_teammate_names(const std::vector<co::TaskSnapshot>& tasks) {
  std::vector<TeammateName> names;
  for (const auto& task : tasks) {
    if (task.kind != co::TaskKind::InProcessTeammate || !is_active(task)) continue;
    const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail);
    // A teammate without details still adds an entry with an empty name, which keeps the count of
    // names equal to the count of active teammates.
    names.push_back(TeammateName{.name = mate ? mate->agent_name : std::string()});
  }
  return names;
}

std::uint16_t agent_rows_height(const std::vector<SessionRow>& rows) {
  // The minimum is taken before the cast, so a long list cannot overflow the 16-bit height.
  return static_cast<std::uint16_t>(std::min(rows.size(), kMaxFooterRows));
}

std::size_t session_row_of(const std::vector<co::TaskSnapshot>& tasks, std::string_view task_id) {
  // Must use the same sorted list as collect_session_rows. The result is shifted by one because
  // "Main" holds place 0: the first agent is 1.
  const auto sessions = active_sessions(tasks);
  for (std::size_t i = 0; i < sessions.size(); ++i)
    if (sessions[i].task_id == task_id) return i + 1;
  return 0;
}

}  // namespace tavik::tui::agent_view
