#pragma once
// The Background tasks dialog (/tasks): the session's background tasks in sections, and the
// details of one of them. This file holds its state, how it opens and follows the registry, and
// what each key means; the runner carries out what a key asks (stopping a task, showing an
// agent's conversation in place of the main one) and draws it (tasks_panel.hpp).
//
//   auto dialog = open_background_tasks_dialog(registry.list_task_snapshots(), preselect, std::nullopt);
//   refresh_rows(dialog, registry.list_task_snapshots());        // every pass of the event loop
//   auto result = handle_tasks_dialog_key(dialog, key);          // then apply result.effect
//
// Keys, in the list: Up/Down move (no wrap), Enter opens a task's details (on the main agent's
// row it returns to the main session), Left/Esc close, x moves a running task still in the
// foreground to the background (a sub-agent the model's turn waits for lets the turn go on) and
// stops one already there, f brings a running teammate to the front. In the details: Up/Down walk through
// the tasks' details, Enter closes the dialog on a local agent (brought to the front when it still
// runs), Left/Esc go back to the list (or close a dialog that opened on its only task), x as in
// the list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "term/input_event.hpp"
#include "tui/agent_view/task_list.hpp"
#include "tui/agent_view/task_rows.hpp"

namespace tavik::tui::agent_view {

struct BackgroundTasksDialog {
  std::vector<TaskRow> rows;             // display order (task_list.hpp)
  std::optional<std::string> detail_id;  // the task whose details are shown; none: the list
  std::optional<std::string> main_task_id;
  std::size_t selected = 0;
  bool opened_on_detail = false;  // opened straight on one task's details
  // Whether an agent's conversation can take the main one's place. It cannot inline, where the
  // rows already in the terminal's scrollback stay as they are: there f does nothing and is not
  // offered, and Enter in a local agent's details only closes the dialog.
  bool can_foreground = true;
};

// Opens on the list, first row selected; straight on the details of `preselect` when one is
// given (even an id no task has: the details then say it no longer exists), or of the only row
// when there is exactly one and no main agent.
BackgroundTasksDialog open_background_tasks_dialog(const std::vector<coordinator::TaskSnapshot>& tasks,
                                                   std::optional<std::string> preselect,
                                                   std::optional<std::string> main_task_id);

// Rebuilds the rows from the registry's snapshots; the highlight stays on the same task (the
// one whose details are shown, else the selected one), or at its index when that task is gone.
void refresh_rows(BackgroundTasksDialog& dialog, const std::vector<coordinator::TaskSnapshot>& tasks);

// The row a key acts on: in the details the row of `detail_id` (else the selected one), in the
// list the selected one; none for an empty list.
const TaskRow* current_row(const BackgroundTasksDialog& dialog);

// The list keys that act on the row under the selection, and what each comes to.
enum class ListKey : std::uint8_t { Dismiss, Background, Foreground, Open };

struct ListKeyAction {
  enum class Kind : std::uint8_t { Nothing, Close, ReturnToMain, OpenDetail, Background, Foreground, Stop };
  Kind kind = Kind::Nothing;
  std::string id;

  friend bool operator==(const ListKeyAction&, const ListKeyAction&) = default;
};

// Nothing while a detail view is open (its keys mean other things); x (`ListKey::Background`)
// only for a running task that is not the main agent: the background for one still in the
// foreground, a stop for one already in the background; the foreground only for a running
// teammate.
ListKeyAction list_key_action(const std::optional<std::string>& detail_id, const TaskRow* row, ListKey key);

struct TasksDialogKeyResult {
  enum class Effect : std::uint8_t {
    None,
    Foreground,    // show the in-process agent `id` in place of the main transcript
    ReturnToMain,  // show the main session's transcript again
    Background,    // the running task `id` goes on in the background
    Stop,          // the running task `id`, already in the background, is stopped
  };
  Effect effect = Effect::None;
  std::string id;
  bool close = false;  // the dialog closes (after the effect)

  friend bool operator==(const TasksDialogKeyResult&, const TasksDialogKeyResult&) = default;
};

// Whether Enter shows something for the row in question: in the list every row (its details, or
// the main session); in the details only the main session and an agent still running, which
// come to the front.
bool enter_shows(const BackgroundTasksDialog& dialog);

// What x does on `row`: "background", "stop", or nothing (empty) where it does nothing.
std::string_view x_key_word(const TaskRow* row);

// Every key is the dialog's while it is open; a key it has no use for changes nothing.
TasksDialogKeyResult handle_tasks_dialog_key(BackgroundTasksDialog& dialog, const term::KeyEvent& key);

}  // namespace tavik::tui::agent_view
