// The keys of the dialogs over the composer and of the permission question, each dialog owning
// them while it is open.

#include "tui/runner/loop/loop_state.hpp"

namespace tavik::tui::runner {
namespace {

// Starts the generation a wizard asked for on the runtime; its result arrives through the slot.
void start_agent_generation(LoopState& s, agents::GenerationPrompt prompt) {
  if (!s.session || !s.session->model_client) {
    input::apply_agent_generation(*s.app.agents_dialog,
                                  input::AgentGenerationResult(std::string("API error: no model client is available")));
    return;
  }
  auto [sender, receiver] = async::oneshot<input::AgentGenerationResult>();
  s.agent_generation.emplace(std::move(receiver));
  // Dropping the handle detaches the task; closing the dialog drops the receiver instead.
  s.in.runtime.spawn(
      generate_agent_task(s.session->model, std::move(prompt), s.session->model_client, std::move(sender)));
}

// The id the tool is answered with. The generalised choice goes to the engine under its own id,
// since the engine stores that choice's broader rule before it answers the tool with the plain
// "allow_always"; the log names what the tool gets.
std::string logged_option_id(const std::string& sent) {
  return sent == "allow_always_generalized" ? std::string("allow_always") : sent;
}

// Esc and Ctrl+C answer with a cancellation, which the engine takes as a refusal.
void answer_permission(LoopState& s, const input::ModalOutcome& answered) {
  auto& modal = *s.app.permission_modal;
  // An ultraplan run records the reviewed plan before the mode changes, and hands an approved
  // one over after.
  const input::ModalOutcome outcome =
      s.session ? ultraplan_cmd::before_plan_answer(s.app, *s.session, modal.view, answered) : answered;
  if (outcome.set_mode) apply_modal_permission_mode(s.app, static_cast<permissions::PermissionMode>(*outcome.set_mode));
  if (s.session) ultraplan_cmd::after_plan_answer(s.app, *s.session, modal.view, outcome);
  permissions::PermissionResponse response = input::response_for(outcome, modal.request);
  const bool cancelled = response.cancelled;
  if (cancelled)
    log::info("stream_dbg", "tui: permission Cancel -> sending None answer",
              {{"call_id", modal.request.tool_call_id}, {"tool", modal.request.tool_name}});
  else
    log::info("stream_dbg", "tui: permission Confirm -> sending answer",
              {{"call_id", modal.request.tool_call_id},
               {"tool", modal.request.tool_name},
               {"option", logged_option_id(response.option_id)},
               {"overlay_blocks", std::to_string(s.app.transcript.segments.size())}});
  // The engine may have stopped waiting (the turn ended or was cancelled): the answer then goes
  // nowhere, and the log says so rather than claiming it was delivered.
  const bool send_ok =
      modal.reply && modal.reply->send(Result<permissions::PermissionResponse>(std::move(response)));
  if (!cancelled) log::info("stream_dbg", "tui: permission answer sent", {{"send_ok", send_ok ? "true" : "false"}});
  // The call runs from the answer on: the time it waited for it is not its own.
  for (StreamSegment& segment : s.app.transcript.segments)
    if (auto* call = std::get_if<ToolSegment>(&segment); call && call->id == modal.request.tool_call_id)
      call->started_at_ms = app::now_ms();
  s.app.permission_modal.reset();
}

screen::ScrollAction scroll_action(input::TranscriptScroll scroll) {
  using T = input::TranscriptScroll;
  using A = screen::ScrollAction;
  switch (scroll) {
    case T::LineUp:
      return A::ScrollUp;
    case T::LineDown:
      return A::ScrollDown;
    case T::PageUp:
      return A::PageUp;
    case T::PageDown:
      return A::PageDown;
    case T::Top:
      return A::ScrollToTop;
    case T::Bottom:
      return A::ScrollToBottom;
  }
  return A::ScrollDown;
}

// While the help is shown, Enter and Esc only close it, Tab, Shift+Tab and Left and Right move
// between its tabs and Up and Down scroll it; other keys still reach the composer.
bool help_overlay_key(LoopState& s, const term::KeyEvent& key) {
  if (!key.is_press_or_repeat()) return false;
  switch (key.code) {
    case term::KeyCode::Enter:
    case term::KeyCode::Esc:
      app::set_help_shown(s.app, false);
      return true;
    case term::KeyCode::Tab:
    case term::KeyCode::BackTab:
    case term::KeyCode::Right:
    case term::KeyCode::Left: {
      const bool forward = key.code == term::KeyCode::Tab || key.code == term::KeyCode::Right;
      s.app.help_tab = input::next_help_tab(s.app.help_tab, forward);
      s.app.help_scroll = 0;
      return true;
    }
    case term::KeyCode::Up:
      if (s.app.help_scroll > 0) --s.app.help_scroll;
      return true;
    case term::KeyCode::Down:
      if (s.app.help_scroll < 0xFFFF) ++s.app.help_scroll;
      return true;
    default:
      return false;
  }
}

// The Remote Control dialog owns the keys while it is open; `d` disconnects an attached session.
void bridge_dialog_key(LoopState& s, const term::KeyEvent& key) {
  switch (input::handle_remote_control_key(*s.app.bridge_dialog, key, *s.app.bridge)) {
    case input::RemoteControlKeyOutcome::Stay:
      return;
    case input::RemoteControlKeyOutcome::Disconnect:
      if (auto runtime = s.app.bridge->detach()) runtime->disconnect();
      [[fallthrough]];
    case input::RemoteControlKeyOutcome::Close:
      s.app.bridge_dialog.reset();
      return;
  }
}

// The rewind dialog owns the keys while open; a confirmed choice is carried out, then it closes.
void rewind_dialog_key(LoopState& s, const term::KeyEvent& key) {
  const input::RewindKeyOutcome outcome = input::handle_rewind_key(*s.app.rewind_dialog, key);
  switch (outcome.kind) {
    case input::RewindKeyOutcome::Kind::Apply:
      // Never under a running turn: cutting the transcript and the engine's copy while the turn
      // still appends to them would leave the session's stored conversation broken. A turn can
      // start after the dialog opened (a background agent's report, a scheduled prompt), so the
      // refusal is said here as /rewind says it; a dialog that just closed would look like a
      // rewind that happened.
      if (turn_running(s))
        show_reply(s.app, "Cannot rewind while a prompt is running.", true);
      else if (s.session)
        rewind_to(s.app, *s.session, outcome.index, outcome.choice, outcome.feedback);
      s.app.rewind_dialog.reset();
      break;
    case input::RewindKeyOutcome::Kind::Close:
      s.app.rewind_dialog.reset();
      break;
    case input::RewindKeyOutcome::Kind::Handled:
      break;
  }
}

// The settings dialog owns the keys while open; a changed value is applied at once and the rows
// are read again, so the dialog shows what the session now runs with.
void settings_dialog_key(LoopState& s, const term::KeyEvent& key) {
  // Full screen, the transcript key only closes the panel over the transcript.
  if (!s.app.inline_mode && key.is_press_or_repeat() && key.code == term::KeyCode::Char && key.ch == U'o' &&
      (key.modifiers & term::mods::kControl) != 0 && (key.modifiers & term::mods::kAlt) == 0) {
    s.app.settings_dialog.reset();
    return;
  }
  input::SettingsDialog& dialog = *s.app.settings_dialog;
  const input::SettingsKeyOutcome outcome = input::handle_settings_key(dialog.state, dialog.options, key);
  if (outcome.kind == input::SettingsKeyOutcome::Kind::Close || !s.session) {
    s.app.settings_dialog.reset();
    return;
  }
  if (outcome.kind == input::SettingsKeyOutcome::Kind::Apply)
    apply_setting(s.app, *s.session, outcome.id, outcome.value);
  dialog.options = settings_items(s.app, *s.session);
  dialog.snapshot = settings_snapshot(s.app, *s.session);
  const std::size_t n = dialog.options.size();
  dialog.state.selected = n > 0 ? std::min(dialog.state.selected, n - 1) : 0;
}

void replace_goal_key(LoopState& s, const term::KeyEvent& key) {
  switch (input::handle_replace_goal_key(*s.app.replace_goal_dialog, key)) {
    case input::ReplaceGoalKey::Handled:
      return;
    case input::ReplaceGoalKey::Cancel:
      s.app.replace_goal_dialog.reset();
      return;
    case input::ReplaceGoalKey::Replace:
      if (!s.session) {
        s.app.replace_goal_dialog.reset();
        return;
      }
      if (auto prompt = confirm_goal_replacement(s.app)) start_goal_prompt(s, std::move(*prompt));
      return;
  }
}

// The teams dialog owns the keys while open; Left and Esc close it from the list.
void teams_dialog_key(LoopState& s, const term::KeyEvent& key) {
  const auto teams_key = input::teams_key_for(key);
  if (!teams_key) return;
  if ((*teams_key == input::TeamsKey::Back && !s.app.teams_dialog->detail) || !s.session ||
      !s.session->task_registry) {
    s.app.teams_dialog.reset();
    return;
  }
  if (!s.teams_panes) s.teams_panes = process_pane_backend(s.in.runtime);
  const TeamsOutcome outcome =
      apply_teams_key(*s.app.teams_dialog, *teams_key, *s.session->task_registry, s.teams_panes.get());
  switch (outcome.kind) {
    case TeamsOutcome::Kind::Stay: return;
    case TeamsOutcome::Kind::Close: s.app.teams_dialog.reset(); return;
    case TeamsOutcome::Kind::OpenTask:
      s.app.teams_dialog.reset();
      open_tasks_dialog_over(s.app, s.session->task_registry->list_task_snapshots(), outcome.task_id);
      return;
  }
}

void context_dialog_key(LoopState& s, const term::KeyEvent& key) {
  input::ContextDialog& dialog = *s.app.context_dialog;
  if (input::handle_context_key(dialog, key, dialog.viewport_height.value_or(input::kContextDialogDefaultPage)))
    s.app.context_dialog.reset();
}

void tasks_key(LoopState& s, const term::KeyEvent& key) { tasks_dialog_key(s.app, s.session, key); }

void search_key(LoopState& s, const term::KeyEvent& key) {
  const std::filesystem::path cwd(s.session ? s.session->cwd : s.app.cwd);
  search_dialog_key(s.app, key, cwd, s.in.clock.steady(), s.in.terminal->terminal().last_known_area().width,
                    s.in.terminal);
}

// A dialog over the composer is offered the keys while it is open.
struct DialogKeys {
  bool (*open)(const App&);
  bool (*take)(LoopState&, const term::KeyEvent&);  // false: the key goes on past the dialog
};

template <void (*Handle)(LoopState&, const term::KeyEvent&)>
bool takes_every_key(LoopState& s, const term::KeyEvent& key) {
  Handle(s, key);
  return true;
}

// When several are open, the first in this list takes the key: the background tasks dialog and
// the agents dialog, then the history search, the goal question, the settings dialog, the other
// search dialogs (quick open, global search), the context dialog, the Remote Control dialog, the
// resume dialog and the rewind dialog in that order. The help overlay comes last and lets through the
// keys it has no use for. The teams dialog is asked before all of them, ahead of the Agent View
// (`teams_dialog_takes_key`); the drawing shows the dialog that takes the keys.
constexpr DialogKeys kDialogKeys[] = {
    {[](const App& a) { return a.tasks_dialog.has_value(); }, takes_every_key<tasks_key>},
    {[](const App& a) { return a.agents_dialog.has_value(); }, takes_every_key<agents_dialog_key>},
    {[](const App& a) { return a.history_search && !a.quick_open && !a.global_search; }, takes_every_key<search_key>},
    {[](const App& a) { return a.replace_goal_dialog.has_value(); }, takes_every_key<replace_goal_key>},
    {[](const App& a) { return a.settings_dialog.has_value(); }, takes_every_key<settings_dialog_key>},
    {[](const App& a) { return a.search_dialog_open(); }, takes_every_key<search_key>},
    {[](const App& a) { return a.context_dialog.has_value(); }, takes_every_key<context_dialog_key>},
    {[](const App& a) { return a.bridge_dialog.has_value(); }, takes_every_key<bridge_dialog_key>},
    {[](const App& a) { return a.resume_dialog.has_value(); }, takes_every_key<resume_dialog_key>},
    {[](const App& a) { return a.rewind_dialog.has_value(); }, takes_every_key<rewind_dialog_key>},
    {[](const App& a) { return a.help_overlay; }, help_overlay_key},
};

}  // namespace

// While open, the teams dialog takes every key, one it has no use for included.
bool teams_dialog_takes_key(LoopState& s, const term::KeyEvent& key) {
  if (!s.app.teams_dialog) return false;
  teams_dialog_key(s, key);
  return true;
}

// The dialog owns the keys while it is open; Esc in its list closes it.
void agents_dialog_key(LoopState& s, const term::KeyEvent& key) {
  input::AgentsFollowUp follow = input::handle_agents_dialog_key(*s.app.agents_dialog, key);
  switch (follow.kind) {
    case input::AgentsFollowUp::Kind::Close:
      s.app.agents_dialog.reset();
      s.agent_generation.reset();
      break;
    case input::AgentsFollowUp::Kind::StartGeneration:
      start_agent_generation(s, std::move(follow.prompt));
      break;
    case input::AgentsFollowUp::Kind::OpenInEditor:
      // What the editor changed is read by the loop's next pass over the agent folders; a
      // structured edit rereads the file before it writes its one line, so nothing written in the
      // editor is overwritten from what the dialog held.
      if (!external_editor::open_file(follow.path, s.in.terminal))
        input::report_editor_failure(*s.app.agents_dialog, follow.path);
      break;
    case input::AgentsFollowUp::Kind::None:
      break;
  }
}

// Shift+Tab, in the composer and while a permission question waits alike.
void cycle_permission_mode(LoopState& s) { switch_permission_mode(s.app, turn_running(s)); }

// The resume dialog owns the keys while it is open: Enter switches to the chosen session, Ctrl+C
// puts its id on the clipboard, Esc closes.
void resume_dialog_key(LoopState& s, const term::KeyEvent& key) {
  const input::ResumeDialogOutcome outcome = input::handle_resume_key(*s.app.resume_dialog, key);
  switch (outcome.kind) {
    case input::ResumeDialogOutcome::Kind::Resume:
      s.app.resume_dialog.reset();
      resume_session(s.app, *s.session, outcome.session_id);
      break;
    case input::ResumeDialogOutcome::Kind::CopyId:
      copy_to_clipboard(s.in.terminal->console(), outcome.session_id);
      break;
    case input::ResumeDialogOutcome::Kind::Close:
      s.app.resume_dialog.reset();
      break;
    case input::ResumeDialogOutcome::Kind::None:
      break;
  }
}

// Every dialog waits while a permission question is over it.
bool dialog_takes_key(LoopState& s, const term::KeyEvent& key) {
  if (s.app.permission_modal) return false;
  for (const DialogKeys& dialog : kDialogKeys)
    if (dialog.open(s.app) && dialog.take(s, key)) return true;
  return false;
}

void permission_modal_key(LoopState& s, const term::KeyEvent& key) {
  const input::ModalOutcome outcome = handle_permission_key(*s.app.permission_modal, key);
  if (outcome.kind == input::ModalOutcome::Kind::Scroll) {
    // A call too long for the modal scrolls in it first, and the transcript behind it only once
    // the body shows its end: the user must be able to see every character of what they approve
    // before the keys move anything else.
    const term::Rect area = s.in.terminal->terminal().last_known_area();
    if (!input::scroll_modal_body_by_key(s.app.permission_modal->view, outcome.scroll, area.width, area.height))
      scroll_transcript(s, scroll_action(outcome.scroll));
  } else if (outcome.kind == input::ModalOutcome::Kind::CyclePermissionMode) {
    cycle_permission_mode(s);
  } else if (outcome.ends_request()) {
    answer_permission(s, outcome);
  }
}

}  // namespace tavik::tui::runner
