#include "tui/runner/tasks_flow.hpp"

#include <cstdlib>
#include <variant>

#include "background/job_commands.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "config/config_dir.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tui/agent_view/tasks_panel.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/agent_view_flow.hpp"
#include "tui/state/stream_segment.hpp"
#include "platform/base/environment.hpp"
#include "tui/screen/system_lines.hpp"

namespace tavik::tui::runner {
namespace {

namespace co = coordinator;
using Effect = agent_view::TasksDialogKeyResult::Effect;

constexpr std::string_view kTarget = "tavik::tui::runner::tasks_dialog";

// Exactly "1" or "true" in any letter case switches moving tasks to the background off; blanks
// around the word make it another value.
bool background_tasks_allowed() {
  const std::optional<std::string> off = env::utf8("TAVIK_DISABLE_BACKGROUND_TASKS");
  if (!off) return true;
  const std::string word = text::ascii_lower(*off);
  return word != "1" && word != "true";
}

std::vector<co::TaskSnapshot> snapshots(const local_session::LocalEngineSession* session) {
  if (!session || !session->task_registry) return {};
  return session->task_registry->list_task_snapshots();
}

// The word after "/tasks" (a blank or ":" between), or none.
std::optional<std::string> preselect_of(std::string_view line) {
  std::string_view rest = text::trim(line);
  rest.remove_prefix(std::min(rest.size(), std::string_view("/tasks").size()));
  while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
  rest = text::trim(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// The task goes on in the background (a sub-agent the model's turn waits for lets the turn go
// on); when it is the agent whose conversation is shown, the session's own comes back. The dialog
// stays open on it.
void move_to_background(App& app, co::TaskRegistry& registry, const std::string& id) {
  const bool viewed = app.attached_agent && app.attached_agent->id == id;
  const bool found = registry.set_task_background_flag(id, true);
  if (!found) log::debug(kTarget, "tasks dialog: no such task to move to the background", {{"task_id", id}});
  if (viewed && found) detach_agent_transcript(app, &registry);
}

// The agent whose conversation stands in the main pane is in the front whatever its flag says: x
// on it sends it back to the background (and the session's own conversation comes back) rather
// than stopping it.
void mark_shown_agent_in_front(App& app) {
  if (!app.tasks_dialog || !app.attached_agent) return;
  for (auto& row : app.tasks_dialog->rows)
    if (row.id == app.attached_agent->id) row.background = false;
}

}  // namespace

void open_tasks_dialog(App& app, const local_session::LocalEngineSession* session, std::string_view line) {
  open_tasks_dialog_over(app, snapshots(session), preselect_of(line));
}

void open_tasks_dialog_over(App& app, const std::vector<co::TaskSnapshot>& tasks, std::optional<std::string> preselect) {
  // The session itself is no task. Its "Main agent" row is offered while an agent's conversation
  // stands in for it, where Enter or f on the row brings the session's own back.
  std::optional<std::string> main_agent;
  if (app.attached_agent) main_agent = std::string(agent_view::kLeaderRowId);
  app.tasks_dialog = agent_view::open_background_tasks_dialog(tasks, std::move(preselect), std::move(main_agent));
  app.tasks_dialog->can_foreground = !app.inline_mode;
  mark_shown_agent_in_front(app);
}

bool tasks_dialog_key(App& app, local_session::LocalEngineSession* session, const term::KeyEvent& key) {
  if (!app.tasks_dialog) return false;
  const agent_view::TasksDialogKeyResult result = agent_view::handle_tasks_dialog_key(*app.tasks_dialog, key);
  co::TaskRegistry* registry = session && session->task_registry ? session->task_registry.get() : nullptr;
  switch (result.effect) {
    case Effect::None: break;
    case Effect::Foreground:
      if (registry) attach_agent_transcript(app, *registry, result.id);
      break;
    case Effect::ReturnToMain: detach_agent_transcript(app, registry); break;
    case Effect::Background:
      if (registry) move_to_background(app, *registry, result.id);
      break;
    case Effect::Stop:
      // The row shows what came of it: stopped, or finished on its own a moment before.
      if (registry && !registry->kill_task(result.id))
        log::debug(kTarget, "tasks dialog: the task had already ended", {{"task_id", result.id}});
      break;
  }
  // A close that asks for nothing else is the user dismissing the dialog.
  if (result.close && result.effect == Effect::None)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, "Background tasks dialog dismissed");
  if (result.close) {
    app.tasks_dialog.reset();
  } else {
    refresh_tasks_dialog(app, session);
  }
  return true;
}

void refresh_tasks_dialog(App& app, const local_session::LocalEngineSession* session) {
  if (!app.tasks_dialog) return;
  agent_view::refresh_rows(*app.tasks_dialog, snapshots(session));
  mark_shown_agent_in_front(app);
}

bool send_tasks_to_background(App& app, const local_session::LocalEngineSession* session) {
  if (!session || !session->task_registry || !background_tasks_allowed()) return false;
  co::TaskRegistry& registry = *session->task_registry;
  std::vector<std::string> waiting;
  for (const auto& task : registry.list_task_snapshots())
    if (!co::is_terminal(task.status) && !task.background) waiting.push_back(task.id);
  if (waiting.empty()) return false;
  for (const auto& id : waiting) registry.set_task_background_flag(id, true);
  detach_agent_transcript(app, &registry);
  open_tasks_dialog(app, session, "/tasks");
  return true;
}

BackgroundKey press_background_key(App& app, const local_session::LocalEngineSession* session) {
  if (send_tasks_to_background(app, session)) return BackgroundKey::Sent;
  if (!session || !session->task_registry || !background_tasks_allowed()) return BackgroundKey::Nothing;
  // An Agent call's row offers the key as soon as the call starts, but its agent becomes a task
  // only once the spawner has set it up (model, worktree). A press in between is the user asking
  // for that agent: moving the cursor instead would lose the request and leave the turn waiting.
  for (const auto& segment : app.transcript.segments) {
    const auto* tool = std::get_if<ToolSegment>(&segment);
    if (tool && tool->name == "Agent" && is_running(tool->status)) return BackgroundKey::Wait;
  }
  return BackgroundKey::Nothing;
}

void stop_attached_job(App& app, const local_session::LocalEngineSession* session) {
  auto fail = [&app](const std::string& why) {
    app::push_shown_error(app, "Cannot stop session: " + why);
  };
  if (!app.attached_job) return fail("/stop only stops an attached background job");
  const std::string id = *app.attached_job;
  const auto dir = config::resolve_config_dir();
  auto job = background::read_job_state(dir, id);
  if (!job) return fail(job.error().message());
  if (Status st = background::stop_job(dir, *job); !st) return fail(st.error().message());
  app.attached_job.reset();
  // The Agent View opened next lists the jobs the supervisor keeps: it must be there for them.
  background::ensure_supervisor_for_client();
  refresh_agent_view_rows(app, session && session->task_registry ? session->task_registry.get() : nullptr);
  if (app.agent_view) app.agent_view->status_message = "stopped " + id;
  screen::inline_commit_cursor::push_notice(app.transcript, "stop", "Stopped " + id + ".");
  app.transcript_follow = true;
}

}  // namespace tavik::tui::runner
