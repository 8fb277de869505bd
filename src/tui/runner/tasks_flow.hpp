#pragma once
// The Background tasks dialog in the running interface (/tasks [id]): opening it on the
// session's tasks, following the registry on every pass, and carrying out what its keys ask:
// moving a running task to the background (a sub-agent the model's turn waits for lets the turn
// go on) or stopping one already there, showing an agent's conversation in place of the main one, and going back. Also /stop,
// which stops the background job this interface took over and shows the Agent View.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "tui/app/app.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// `line` is the submitted "/tasks" text; a word after it opens that task's details.
void open_tasks_dialog(App& app, const local_session::LocalEngineSession* session, std::string_view line);

// The same dialog over `tasks`, straight on the details of `preselect` when one is given.
void open_tasks_dialog_over(App& app, const std::vector<coordinator::TaskSnapshot>& tasks,
                            std::optional<std::string> preselect);

// Every key goes to the open dialog, which takes it even when it changes nothing; false, with
// nothing done, when no dialog is open.
bool tasks_dialog_key(App& app, local_session::LocalEngineSession* session, const term::KeyEvent& key);

// The rows follow the registry; nothing happens while the dialog is closed.
void refresh_tasks_dialog(App& app, const local_session::LocalEngineSession* session);

// Ctrl+B: every pending or running task not yet in the background goes on there (a sub-agent
// the turn waits for lets the turn go on), the main session's conversation comes back and the
// tasks dialog opens on them. False, changing nothing, when no task qualifies or
// TAVIK_DISABLE_BACKGROUND_TASKS is set ("1" or "true").
bool send_tasks_to_background(App& app, const local_session::LocalEngineSession* session);

// What Ctrl+B did: sent the waiting tasks to the background; found none yet while a sub-agent call
// of the turn runs (its row offers the key from the call's start, a moment before the agent is
// registered as a task), so the caller keeps the request and asks again; or found nothing for the
// key to do.
enum class BackgroundKey : std::uint8_t { Sent, Wait, Nothing };
BackgroundKey press_background_key(App& app, const local_session::LocalEngineSession* session);

// /stop: stops the attached job, detaches from it and opens the Agent View; says why not
// otherwise.
void stop_attached_job(App& app, const local_session::LocalEngineSession* session);

}  // namespace tavik::tui::runner
