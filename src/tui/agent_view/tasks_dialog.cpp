/*
 * Turns key presses into changes of the dialog's own state or into effects handed back to the
 * caller; nothing here touches a task itself. Whether a detail id is set decides which of two key
 * handlers runs. The selection is an index into the rows, so a rebuild of the rows has to find the
 * highlighted task again by its id. Both handlers, and the hints about what Enter and x do, take
 * the row in question from the same lookup, which keeps hints and keys in step.
 */
#include "tui/agent_view/tasks_dialog.hpp"

#include <algorithm>

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;
using Effect = TasksDialogKeyResult::Effect;

// The main task id does two things at once: it hides that task among the local agents and adds the
// "Main agent" row that stands for it.
std::vector<TaskRow> rows_of(const std::vector<co::TaskSnapshot>& tasks, const std::optional<std::string>& main_task_id) {
  return build_task_list_rows(collect_task_rows(tasks, main_task_id), main_task_id.has_value());
}

std::optional<std::size_t> index_of(const BackgroundTasksDialog& d, std::string_view id) {
  for (std::size_t i = 0; i < d.rows.size(); ++i)
    if (d.rows[i].id == id) return i;
  return std::nullopt;
}

void move_up(BackgroundTasksDialog& d) {
  // The index is unsigned, so stepping up from 0 would wrap around.
  if (d.selected > 0) --d.selected;
}

void move_down(BackgroundTasksDialog& d) {
  // Empty rows are handled first because size() - 1 would wrap; otherwise the last row holds the
  // selection.
  d.selected = d.rows.empty() ? 0 : std::min(d.selected + 1, d.rows.size() - 1);
}

// Lead rows are built with status Running, so the status test alone would let x act on them.
bool can_background(const TaskRow& row) {
  return row.status == co::TaskStatus::Running && row.group != TaskGroup::MainAgent && row.id != kLeaderRowId;
}

TasksDialogKeyResult effect(Effect e, std::string id = {}, bool close = false) { return {e, std::move(id), close}; }

// x on a running task: one still in the foreground goes to the background, one already there is
// stopped.
TasksDialogKeyResult x_effect(const TaskRow& row) {
  return effect(row.background ? Effect::Stop : Effect::Background, row.id);
}
TasksDialogKeyResult closing() { return {Effect::None, {}, true}; }

// Capitals are folded, so X works like x. The 0 returned for other keys matches no letter the
// handlers compare with.
char32_t letter(const term::KeyEvent& key) {
  if (key.code != term::KeyCode::Char) return 0;
  return key.ch >= U'A' && key.ch <= U'Z' ? key.ch - U'A' + U'a' : key.ch;
}

// Moves are applied at once. The other keys are first named as a ListKey, then list_key_action
// decides what they mean for the current row, and the last switch turns that into a state change
// or an effect.
TasksDialogKeyResult list_key(BackgroundTasksDialog& d, const term::KeyEvent& key) {
  std::optional<ListKey> pressed;
  switch (key.code) {
    case term::KeyCode::Up: move_up(d); return {};
    case term::KeyCode::Down: move_down(d); return {};
    case term::KeyCode::Left:
    case term::KeyCode::Esc: pressed = ListKey::Dismiss; break;
    case term::KeyCode::Enter: pressed = ListKey::Open; break;
    default:
      if (letter(key) == U'x') pressed = ListKey::Background;
      if (letter(key) == U'f') pressed = ListKey::Foreground;
      if (pressed == ListKey::Foreground && !d.can_foreground) {
        // The lead's row still takes f back to the main session, which needs no swap.
        const TaskRow* row = current_row(d);
        if (!row || row->id != kLeaderRowId) return {};
      }
      break;
  }
  if (!pressed) return {};
  using K = ListKeyAction::Kind;
  // The detail id is empty whenever this handler runs, so the check for an open detail view inside
  // the call does not stop the key.
  ListKeyAction action = list_key_action(d.detail_id, current_row(d), *pressed);
  switch (action.kind) {
    case K::Nothing: return {};
    case K::Close: return closing();
    case K::Background: return effect(Effect::Background, std::move(action.id));
    case K::Stop: return effect(Effect::Stop, std::move(action.id));
    // Opening details is a matter of the dialog's state alone, so the caller gets no effect to
    // carry out.
    case K::OpenDetail: d.detail_id = std::move(action.id); return {};
    case K::Foreground: return effect(Effect::Foreground, std::move(action.id), true);
    case K::ReturnToMain: return effect(Effect::ReturnToMain, {}, true);
  }
  return {};
}

TasksDialogKeyResult detail_key(BackgroundTasksDialog& d, const term::KeyEvent& key) {
  const TaskRow* row = current_row(d);
  switch (key.code) {
    // The step starts from the selected index, which refresh_rows keeps on the task being shown.
    // The detail id then follows it; at either end both stay put.
    case term::KeyCode::Up:
    case term::KeyCode::Down:
      if (key.code == term::KeyCode::Up) {
        move_up(d);
      } else {
        move_down(d);
      }
      if (d.selected < d.rows.size()) d.detail_id = d.rows[d.selected].id;
      return {};
    case term::KeyCode::Left:
    case term::KeyCode::Esc:
      // A dialog opened on details closes just while there is at most one row. If more tasks have
      // appeared since, going back shows the list.
      if (d.rows.size() <= 1 && d.opened_on_detail) return closing();
      d.detail_id.reset();
      return {};
    case term::KeyCode::Enter:
      if (!row) return {};
      if (row->id == kLeaderRowId) return effect(Effect::ReturnToMain, {}, true);
      // A local agent's details close on Enter whether or not its conversation can come to the
      // front: one that finished, or any while the session runs inline, stays where it was.
      if (row->group == TaskGroup::LocalAgents) return effect(Effect::Foreground, row->id, true);
      return {};
    default: break;
  }
  // Uses the same test as the list and the x hint, so a finished task or a lead row ignores the
  // key here too.
  if (letter(key) == U'x' && row && can_background(*row)) return x_effect(*row);
  return {};
}

}  // namespace

BackgroundTasksDialog open_background_tasks_dialog(const std::vector<co::TaskSnapshot>& tasks,
                                                   std::optional<std::string> preselect,
                                                   std::optional<std::string> main_task_id) {
  BackgroundTasksDialog d;
  d.rows = rows_of(tasks, main_task_id);
  if (preselect) {
    // Has to come before preselect is moved from. An id without a row selects the first row, while
    // the details keep the id that was asked for.
    d.selected = index_of(d, *preselect).value_or(0);
    d.detail_id = std::move(preselect);
    d.opened_on_detail = true;
  } else if (!main_task_id && d.rows.size() == 1) {
    d.detail_id = d.rows.front().id;
    d.opened_on_detail = true;
  }
  // Moved last, since building the rows and the single-row test above both read it.
  d.main_task_id = std::move(main_task_id);
  return d;
}

// Leaves the detail id alone even when its task is gone, so the details stay open until a key
// changes them.
void refresh_rows(BackgroundTasksDialog& d, const std::vector<co::TaskSnapshot>& tasks) {
  // The id has to be taken before the rows are replaced, as the index means nothing in the new
  // list.
  std::optional<std::string> remembered;
  if (d.detail_id && index_of(d, *d.detail_id)) {
    remembered = d.detail_id;
  } else if (d.selected < d.rows.size()) {
    remembered = d.rows[d.selected].id;
  }
  d.rows = rows_of(tasks, d.main_task_id);
  if (d.rows.empty()) {
    d.selected = 0;
  } else if (auto at = remembered ? index_of(d, *remembered) : std::nullopt) {
    d.selected = *at;
  } else {
    // The task is gone, so the index is kept but held within the list: index 4 with 3 rows left
    // becomes 2.
    d.selected = std::min(d.selected, d.rows.size() - 1);
  }
}

// The pointer leads into the dialog's rows and is good until they are next rebuilt, so it must not
// be kept across refresh_rows.
const TaskRow* current_row(const BackgroundTasksDialog& d) {
  if (d.detail_id) {
    if (auto at = index_of(d, *d.detail_id)) return &d.rows[*at];
  }
  return d.selected < d.rows.size() ? &d.rows[d.selected] : nullptr;
}

// Changes nothing itself, and the row may be null when the list is empty. It does not know whether
// the dialog can bring agents forward; list_key checks that before calling.
ListKeyAction list_key_action(const std::optional<std::string>& detail_id, const TaskRow* row, ListKey key) {
  using K = ListKeyAction::Kind;
  if (detail_id) return {};
  switch (key) {
    case ListKey::Dismiss: return {K::Close, {}};
    case ListKey::Background:
      if (row && can_background(*row)) return {row->background ? K::Stop : K::Background, row->id};
      return {};
    case ListKey::Foreground:
      if (row && row->group == TaskGroup::Teammates && row->status == co::TaskStatus::Running)
        return {K::Foreground, row->id};
      if (row && row->group == TaskGroup::MainAgent) return {K::ReturnToMain, {}};
      return {};
    case ListKey::Open:
      if (!row) return {};
      if (row->group == TaskGroup::MainAgent) return {K::ReturnToMain, {}};
      return {K::OpenDetail, row->id};
  }
  return {};
}

// Tells whether Enter has something to show, not whether it does anything: on a finished local
// agent's details Enter still closes the dialog.
bool enter_shows(const BackgroundTasksDialog& d) {
  const TaskRow* row = current_row(d);
  if (!row) return false;
  if (!d.detail_id || row->id == kLeaderRowId) return true;
  // In the details only an agent that still runs can be brought forward to be looked at.
  return row->group == TaskGroup::LocalAgents && d.can_foreground && !co::is_terminal(row->status);
}

// The words are string literals, so the returned view stays valid after the row is gone.
std::string_view x_key_word(const TaskRow* row) {
  if (!row || !can_background(*row)) return {};
  return row->background ? "stop" : "background";
}

TasksDialogKeyResult handle_tasks_dialog_key(BackgroundTasksDialog& d, const term::KeyEvent& key) {
  // Key releases are dropped, or a terminal that reports them would make one press act twice.
  // Repeats pass, so a held arrow keeps moving.
  if (!key.is_press_or_repeat()) return {};
  return d.detail_id ? detail_key(d, key) : list_key(d, key);
}

}  // namespace tavik::tui::agent_view
