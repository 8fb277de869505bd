// Console input: a key goes to the first part of the screen that takes it, the mouse scrolls
// and selects, a paste goes where the keys would have gone.

#include "tui/runner/loop/loop_state.hpp"

#include "platform/base/overloaded.hpp"

namespace tavik::tui::runner {
namespace {

// The longest gap between the two Left presses that open the Agent View.
constexpr std::chrono::milliseconds kDoubleLeftWindow{400};

// Attaching the job of a turn that still runs here brings the turn back to the front; a
// follow-up the job held runs once it ends, as if typed while it ran.
void attach_detached_turn(LoopState& s, const std::string& id, const std::string& session_id) {
  auto refuse = [&](const std::string& why) {
    if (s.app.agent_view) s.app.agent_view->status_message = "failed to attach " + id + ": " + why;
  };
  if (!s.session) return refuse("the session is still starting");
  // The job must still be this turn's: a job that went on elsewhere is not taken back.
  auto target = background::check_job_session(config::resolve_config_dir(), id, session_id);
  if (!target) return refuse(target.error().message());
  follow_put_in_front(s);
  auto adopted = adopt_detached_turn(s.app, *s.session, s.active_prompt, *s.in.detached, id);
  if (!adopted) return refuse(adopted.error().message());
  s.app.agent_view.reset();
  s.app.agent_view_only = false;
  app::push_system_message(s.app, protocol::SystemMessageLevel::Info,
                           attach_recap_text(id, target->name, background::job_status_name(target->status),
                                             target->summary));
  s.app.transcript_follow = true;
  if (adopted->follow_up) {
    app::append_queued_prompt(s.app, std::move(*adopted->follow_up), std::move(adopted->follow_up_images),
                              std::nullopt);
    sync_shared_queue(s);
  }
}

void paste_from_clipboard(LoopState& s, bool image_only);

// The composer's paste keys: Ctrl+V (image or text) and Alt+V (image only).
std::optional<bool> paste_key_image_only(const term::KeyEvent& key) {
  if (!key.is_press_or_repeat() || key.code != term::KeyCode::Char || (key.ch != U'v' && key.ch != U'V'))
    return std::nullopt;
  if (key.has(term::mods::kControl)) return false;
  if (key.has(term::mods::kAlt)) return true;
  return std::nullopt;
}

void agent_view_key(LoopState& s, const term::KeyEvent& key) {
  // The view's line takes the clipboard as the composer would.
  if (auto image_only = paste_key_image_only(key)) return paste_from_clipboard(s, *image_only);
  // The dispatch line offers the session's plugin agents too; the view may open before the
  // session is wired, so they are taken at the key.
  if (s.session) s.app.agent_view->plugins = s.session->plugins;
  run_agent_view_action(s, agent_view::handle_key(*s.app.agent_view, key, agent_view::Clock::now()));
}

// Ctrl+Z on an empty composer sends the session to the background, whenever this run can move
// it there: a running turn goes on as a job, an idle session is handed over as it stands (and an
// empty one just shows the Agent View). An open permission question, the teams dialog and the
// Agent View take the key before it.
bool backgrounds_session(const LoopState& s, const term::KeyEvent& key) {
  return s.session && s.in.detached && key.is_press_or_repeat() && key.code == term::KeyCode::Char &&
         (key.ch == U'z' || key.ch == U'Z') && key.has(term::mods::kControl) && s.app.composer.text.empty();
}

// Left twice within 400 ms on an empty composer opens the Agent View, also over a dialog; the
// first press is recorded (the footer says "press ← again for agents view") and moves on as any
// Left does. Any other press or repeat forgets it; a release leaves it.
bool double_left_opens_agent_view(LoopState& s, const term::KeyEvent& key) {
  if (key.kind == term::KeyKind::Release) return false;
  const bool candidate = key.kind == term::KeyKind::Press && key.code == term::KeyCode::Left && key.modifiers == 0 &&
                         s.app.composer.text.empty() && !s.app.onboarding;
  if (!candidate) {
    s.app.last_left_press.reset();
    return false;
  }
  const auto now = s.in.clock.steady();
  if (s.app.last_left_press) {
    // A clock that went backwards counts as no time at all.
    const auto gap = now > *s.app.last_left_press ? now - *s.app.last_left_press : std::chrono::steady_clock::duration{};
    if (gap <= kDoubleLeftWindow) {
      s.app.last_left_press.reset();
      refresh_agent_view_rows(s.app, s.session && s.session->task_registry ? s.session->task_registry.get() : nullptr);
      return true;
    }
  }
  s.app.last_left_press = now;
  return false;
}

// A job other than the one this terminal took the session from still holds it (a listing that
// fails counts as none). Such a job is not this terminal's to hand the session to.
bool held_by_another_job(const LoopState& s) {
  auto jobs = background::list_jobs(config::resolve_config_dir());
  if (!jobs) return false;
  return std::any_of(jobs->begin(), jobs->end(), [&](const background::JobState& job) {
    return job.session_id == s.session->session_id && job.status != background::JobStatus::Stopped &&
           (!s.app.attached_job || job.job_id != *s.app.attached_job);
  });
}

// Another job that still holds this session is left alone (the Agent View opens over it), as is a
// session with nothing to keep. A foreground task of the coordinator would be cut off from the
// turn that waits for it, so its count is shown instead of detaching.
void background_running_session(LoopState& s) {
  const coordinator::TaskRegistry* tasks = s.session->task_registry.get();
  const bool something_to_keep = !s.app.transcript.entries.empty() || turn_running(s);
  if (!held_by_another_job(s) && something_to_keep) {
    std::size_t foreground = 0;
    if (tasks) {
      for (const auto& task : tasks->list_task_snapshots()) {
        const bool live = task.status == coordinator::TaskStatus::Pending || task.status == coordinator::TaskStatus::Running;
        if (live && !task.background) ++foreground;
      }
    }
    if (foreground == 0) {
      background_session(s, std::nullopt);
      return;
    }
    app::push_shown_error(s.app, "Cannot open agents \u2014 " + std::to_string(foreground) +
                                     " background task(s) running. Use /bg to background explicitly.");
    return;
  }
  background::ensure_supervisor_for_client();
  refresh_agent_view_rows(s.app, tasks);
}

void paste_image_into_agent_view(agent_view::AgentView& view, input::PastedImage image) {
  protocol::StoredPastedContent stored;
  stored.type = "image";
  stored.content = std::move(image.data);
  stored.media_type = std::move(image.media_type);
  stored.filename = std::move(image.file_name);
  agent_view::insert_paste_into_dispatch_input(view, std::move(stored));
}

// Ctrl+V and Alt+V: the clipboard's image (or the image file its text names) goes into the
// composer as a chip (into the Agent View's dispatch line while that is open); without one,
// Ctrl+V pastes the clipboard's text.
void paste_from_clipboard(LoopState& s, bool image_only) {
  // The transcript comes back to its end first, as for typing, whatever the clipboard holds.
  s.app.transcript_follow = true;
  ClipboardContent clip = read_clipboard(s.in.runtime);
  if (s.app.agent_view) {
    if (clip.image) {
      paste_image_into_agent_view(*s.app.agent_view, std::move(*clip.image));
    } else if (clip.text && !image_only) {
      agent_view::insert_text_at_cursor(*s.app.agent_view, *clip.text);
    }
    return;
  }
  if (clip.image) {
    input::paste_image(s.app.composer, std::move(*clip.image));
  } else if (clip.text && !image_only) {
    input::paste_text(s.app.composer, *clip.text);
  }
}

// Ctrl+O in the inline interface: the transcript pager on the alternate screen. The turn and its
// questions go on being followed behind it; a question that opens closes it. The pager draws only
// the snapshot it opened with, on a screen of its own, so a question kept behind it would wait
// unseen, with nothing telling the user the turn has stopped for their answer.
void open_transcript_pager(LoopState& s) {
  ensure_whole_transcript(s.app);
  follow_put_in_front(s);
  InlinePager pager = open_inline_pager(s.app.transcript);
  PagerHost host;
  host.console = &s.in.terminal->console();
  host.styles = &s.app.styles;
  host.options = [&s] { return scrollback_render_options(s.app); };
  host.on_pass = [&s] {
    drain_permission_inbound(s);
    track_prompt_lifecycle(s);
    return s.app.permission_modal.has_value() || s.exit.has_value() || s.error.has_value();
  };
  host.next_event = [&s](std::chrono::milliseconds wait) { return s.paste.next_event(wait); };
  if (Status st = run_inline_pager(pager, host); !st)
    log::warn(kTarget, "inline transcript pager failed", {{"err", st.error().message()}});
  // Back on the normal screen: the inline viewport is drawn whole again.
  s.in.terminal->terminal().reset_buffers();
}

// The onboarding wizard in front takes every key. Asked after the views and shortcuts, Ctrl+Z
// would move the session into a background job from under the wizard, before a provider is even
// set up. While a question, a view or another dialog stands over it, that one has the keys.
bool wizard_takes_key(LoopState& s, const term::KeyEvent& key) {
  if (!s.app.onboarding_in_front()) return false;
  WizardContext ctx = wizard_context(s.app, s.session, s.in.runtime, s.in.terminal);
  wizard_key(ctx, key);
  return true;
}

// The teams dialog, the Agent View over the whole screen, Ctrl+Z, and the double Left that
// leaves the session's screen for the Agent View, in that order.
bool screen_takes_key(LoopState& s, const term::KeyEvent& key) {
  if (teams_dialog_takes_key(s, key)) return true;
  if (s.app.agent_view) {
    agent_view_key(s, key);
    return true;
  }
  if (backgrounds_session(s, key)) {
    background_running_session(s);
    return true;
  }
  return double_left_opens_agent_view(s, key);
}

// Esc while an agent's conversation is shown stops as it does elsewhere: the main turn if one
// runs (the main conversation comes back), else the agent shown. The agent footer is the way
// back to the main session that stops nothing.
bool escape_takes_key(LoopState& s, const term::KeyEvent& key) {
  // Esc first puts away a held update notice (for good), then lets go of a mouse selection; only
  // the next one stops a running turn.
  if (key.code == term::KeyCode::Esc && key.is_press_or_repeat() && !s.app.footer_focus && !s.app.slash_picker &&
      !s.app.mention_picker && !s.paste.collecting() && dismiss_update_notice(s.app, s.in.clock.unix_ms()))
    return true;
  if (key.code == term::KeyCode::Esc && key.is_press_or_repeat() && !s.app.slash_picker && !s.app.mention_picker &&
      s.in.draw_memory.selection.has_range()) {
    s.in.draw_memory.selection.clear();
    return true;
  }
  return false;
}

// Ctrl+C (or Ctrl+D) over a mouse selection copies it again, as a terminal's copy key does; it
// stops no turn and starts no exit.
bool selection_takes_key(LoopState& s, const term::KeyEvent& key) {
  const bool interrupt_key = key.is_press_or_repeat() && key.code == term::KeyCode::Char &&
                             key.has(term::mods::kControl) &&
                             (key.ch == U'c' || key.ch == U'C' || key.ch == U'd' || key.ch == U'D');
  if (!interrupt_key || !s.in.draw_memory.selection.has_range()) return false;
  s.in.draw_memory.selection.copy_pending = true;
  return true;
}

bool list_takes_key(LoopState& s, const term::KeyEvent& key) {
  if (!s.paste.collecting() && open_search_by_shortcut(s.app, key, s.in.clock.steady(), s.in.clock.unix_ms()))
    return true;
  // An open command or @-mention list takes its keys (Enter, Tab, Esc, the arrows) before the
  // composer. A command the slash list sends goes on as the Enter that sends the composer.
  if (!s.paste.collecting() && slash_picker_key(s.app, key) == SlashKey::Handled) return true;
  return !s.paste.collecting() && mention_picker_key(s.app, key);
}

// Keys typed faster than anyone types are a paste: they are collected instead of typed. Vim's
// NORMAL mode types nothing, so its keys are commands however fast they come.
bool paste_takes_key(LoopState& s, const term::KeyEvent& key) {
  const bool vim_normal = s.app.vim && s.app.vim->mode == input::VimMode::Normal;
  auto consumed = vim_normal ? Result<bool>(false) : s.paste.on_composer_key(s.app.composer, key);
  if (!consumed) {
    s.error = consumed.error();
    return true;
  }
  return *consumed;
}

void submit_composer(LoopState& s, KeyAction& action) {
  // The history keeps the prompt as it was typed, blanks at either end included: Up gives back
  // what was sent.
  std::string history_text = action.typed;
  if (action.shell) {
    std::string shown = history_text.starts_with('!') ? std::move(history_text) : "!" + history_text;
    return submit_shell_command(s, std::move(action.text), HistoryRecord{std::move(shown), action.typed_pasted});
  }
  RestoreComposer composer{action.typed, action.typed_pasted, action.typed_cursor};
  // Images go with the prompt wherever it goes: to the turn it starts, to the queue of a running
  // turn, or to the agent shown.
  s.submit_images = std::move(action.images);
  submit(s, std::move(action.text), HistoryRecord{std::move(history_text), std::move(action.typed_pasted)},
         std::move(composer));
  s.submit_images.clear();  // a command took the line: its images go nowhere
}

void open_rewind(LoopState& s) {
  if (!s.session) return;
  CommandContext ctx{s.app, *s.session, s.in.runtime, turn_running(s)};
  run_local_command(ctx, "rewind", "/rewind");
}

void idle_escape(LoopState& s, coordinator::TaskRegistry* registry) {
  if (escape_with_nothing_running(s.app, registry, s.in.clock.unix_ms()) == IdleEscape::OpenRewind) open_rewind(s);
}

void idle_quit_key(LoopState& s, coordinator::TaskRegistry* registry) {
  switch (quit_key_with_nothing_running(s.app, registry, s.in.clock.unix_ms())) {
    case IdleQuitKey::Leave:
      log::info("tavik::tui::runner::interrupt_flow", "Goodbye!");
      s.exit = ViewSwitch::None;
      break;
    case IdleQuitKey::OpenRewind: open_rewind(s); break;
    case IdleQuitKey::Stay: break;
  }
}

// With nothing to send to the background, Ctrl+B moves the cursor as it does in a shell.
void background_key(LoopState& s) {
  switch (press_background_key(s.app, s.session)) {
    case BackgroundKey::Sent: s.background_key_waiting = false; break;
    case BackgroundKey::Wait: s.background_key_waiting = true; break;
    case BackgroundKey::Nothing: input::cursor_left(s.app.composer); break;
  }
}

void fast_mode_key(LoopState& s) {
  if (s.session) toggle_fast_mode(s.app, *s.session);
}

void run_key_action(LoopState& s, KeyAction& action, coordinator::TaskRegistry* registry) {
  using A = KeyAction::Kind;
  using screen::ScrollAction;
  switch (action.kind) {
    case A::Submit: submit_composer(s, action); break;
    case A::PasteClipboard: paste_from_clipboard(s, action.image_only); break;
    case A::Quit:
      log::info("tavik::tui::runner::interrupt_flow", "Goodbye!");
      s.exit = ViewSwitch::None;
      break;
    case A::Interrupt:
      if (s.shell_run && !turn_running(s)) {
        interrupt_shell_command(s);
      } else {
        interrupt_turn(s, action.stop_hooks_may_veto);
      }
      break;
    case A::ScrollUp: scroll_transcript(s, ScrollAction::ScrollUp); break;
    case A::ScrollDown: scroll_transcript(s, ScrollAction::ScrollDown); break;
    case A::PageUp: scroll_transcript(s, ScrollAction::PageUp); break;
    case A::PageDown: scroll_transcript(s, ScrollAction::PageDown); break;
    case A::ScrollTop: scroll_transcript(s, ScrollAction::ScrollToTop); break;
    case A::ScrollBottom: scroll_transcript(s, ScrollAction::ScrollToBottom); break;
    case A::CyclePermissionMode: cycle_permission_mode(s); break;
    case A::IdleEscape: idle_escape(s, registry); break;
    case A::IdleQuitKey: idle_quit_key(s, registry); break;
    case A::OpenTranscriptPager: open_transcript_pager(s); break;
    case A::FooterMove: handle_footer_key(s.app, registry, action.footer_key, !turn_running(s)); break;
    case A::FooterActivate: activate_footer_focus(s.app, registry, !turn_running(s)); break;
    case A::BackgroundTasks: background_key(s); break;
    case A::ToggleFastMode: fast_mode_key(s); break;
    case A::None: break;
  }
}

// Ctrl+C (or Ctrl+D) on an empty composer of a session taken over from a background job sends it
// back there, as Ctrl+Z does, rather than stop its turn or leave: the job keeps the session, a
// running turn goes on as its own. While a shell command of the user's runs, the key stops that
// command as it does elsewhere.
bool sends_attached_session_back(const LoopState& s, const term::KeyEvent& key) {
  const bool interrupt_key = key.is_press_or_repeat() && key.code == term::KeyCode::Char &&
                             key.has(term::mods::kControl) &&
                             (key.ch == U'c' || key.ch == U'C' || key.ch == U'd' || key.ch == U'D');
  return interrupt_key && s.session && s.in.detached && s.app.attached_job && s.app.composer.text.empty() &&
         !(s.shell_run && !turn_running(s));
}

void composer_key(LoopState& s, const term::KeyEvent& key) {
  if (sends_attached_session_back(s, key)) {
    s.app.last_ctrl_c_ms = 0;
    return background_running_session(s);
  }
  coordinator::TaskRegistry* registry = s.session ? s.session->task_registry.get() : nullptr;
  // Agents that ended since the last key take their footer segments, and a focus on them, along.
  refresh_footer_focus(s.app, registry);
  KeyAction action = handle_composer_key(s.app, key, busy(s), s.in.clock.unix_ms());
  sync_shared_queue(s);
  run_key_action(s, action, registry);
}

// A key goes to the first that takes it: the onboarding wizard, the permission question, the
// teams dialog, the Agent View, Ctrl+Z and the double Left, a dialog, Esc's own uses, Ctrl+C over
// a selection, an open list, a paste being collected, and last the composer.
void dispatch_key(LoopState& s, const term::KeyEvent& key) {
  input::log_key_received(key);
  if (wizard_takes_key(s, key)) return;
  // While a permission question waits every key is the question's, before any dialog or shortcut.
  if (s.app.permission_modal) return permission_modal_key(s, key);
  if (screen_takes_key(s, key)) return;
  if (dialog_takes_key(s, key)) return;
  if (escape_takes_key(s, key)) return;
  if (selection_takes_key(s, key)) return;
  if (list_takes_key(s, key)) return;
  if (paste_takes_key(s, key)) return;
  composer_key(s, key);
}

// The wheel scrolls the transcript (or moves the resume dialog's choice); the left button selects
// transcript rows, copied when it is released.
void dispatch_mouse(LoopState& s, const term::MouseEvent& event) {
  using term::MouseKind;
  if (s.app.onboarding_in_front()) return;  // the wizard is answered with keys only
  if (s.app.resume_dialog) {
    if (event.kind == MouseKind::ScrollDown || event.kind == MouseKind::ScrollUp) {
      resume_dialog_key(
          s, term::KeyEvent::key(event.kind == MouseKind::ScrollDown ? term::KeyCode::Down : term::KeyCode::Up));
    }
    return;
  }
  if (s.app.agent_view) {
    agent_view::AgentView& view = *s.app.agent_view;
    // Only what happens over the list of rows moves or picks a row: a wheel tick over the header,
    // the peek panel or the input line leaves the selection where it is.
    const std::optional<term::Rect> list = agent_view::list_inner_area(view);
    if (!list || !list->contains(term::Position{event.column, event.row})) return;
    if (event.kind == MouseKind::ScrollDown) agent_view::select_next_row(view);
    if (event.kind == MouseKind::ScrollUp) agent_view::select_previous_row(view);
    if (event.kind == MouseKind::Down && event.button == term::MouseButton::Left && !s.app.permission_modal) {
      run_agent_view_action(s, agent_view::click_row(view, event.column, event.row));
    }
    return;
  }
  if (event.kind == MouseKind::ScrollUp) bring_in_rows_coming_into_view(s, screen::ScrollAction::ScrollUp);
  DrawMemory& memory = s.in.draw_memory;
  screen::ScrollState& scroll = memory.scroll;
  scroll.follow_bottom = s.app.transcript_follow;
  if (!s.app.transcript_follow) scroll.scroll_offset = s.app.transcript_scroll_offset;
  screen::layout_and_scroll::handle_mouse_event(
      scroll, memory.selection, event, scroll.last_transcript_area.value_or(term::Rect{}), memory.composer_text_area);
  s.app.transcript_follow = scroll.follow_bottom;
  s.app.transcript_scroll_offset = scroll.scroll_offset;
}

void dispatch_event_now(LoopState& s, term::Event event);

void dispatch_paste(LoopState& s, term::PasteEvent& paste) {
  if (s.app.onboarding_in_front()) {
    WizardContext ctx = wizard_context(s.app, s.session, s.in.runtime, s.in.terminal);
    wizard_paste(ctx, paste.text);
    return;
  }
  s.app.last_activity_ms = s.in.clock.unix_ms();
  // The Agent View's input line takes a paste whole, as the composer does, while it takes typed
  // text; a permission question holds the keyboard over it.
  input::PastePipeline::PasteTaker agent_view_input;
  if (s.app.agent_view && s.app.agent_view->input_focused && !s.app.permission_modal) {
    agent_view_input = [&view = *s.app.agent_view](std::string text) {
      // A pasted path of an image file is the image, as in the composer.
      if (auto image = input::load_image_file(text)) {
        paste_image_into_agent_view(view, std::move(*image));
      } else {
        agent_view::insert_text_at_cursor(view, text);
      }
    };
  }
  if (auto st = s.paste.on_paste(s.app.composer, std::move(paste.text), s.app.overlay_open(), agent_view_input); !st)
    s.error = st.error();
}

void dispatch_event_now(LoopState& s, term::Event event) {
  std::visit(Overloaded{
                 [&](term::KeyEvent& key) {
                   if (key.kind != term::KeyKind::Release) s.app.last_activity_ms = s.in.clock.unix_ms();
                   dispatch_key(s, key);
                 },
                 [&](term::MouseEvent& mouse) {
                   s.app.last_activity_ms = s.in.clock.unix_ms();
                   dispatch_mouse(s, mouse);
                 },
                 [&](term::PasteEvent& paste) { dispatch_paste(s, paste); },
                 // Each draw reads the terminal's size itself, so a resize needs nothing here; focus
                 // changes change nothing the loop draws.
                 [](term::ResizeEvent&) {},
                 [](term::FocusGained&) {},
                 [](term::FocusLost&) {},
             },
             event);
}

// Something the session would lose if it were let go: a turn, or any entry beyond the interface's
// own notices (entries not made yet stand for a resumed conversation). Prompts and commands that
// wait in the queue do not count: when the view just closes they stay queued in this terminal,
// and the view closes into the program's end only before any session was shown, when nothing
// can be queued yet. Counting them made a job of a session with nothing to resume.
bool holds_conversation(const LoopState& s) {
  if (turn_running(s) || s.app.transcript.above) return true;
  return std::any_of(s.app.transcript.entries.begin(), s.app.transcript.entries.end(),
                     [](const Message& entry) { return entry.get_if<protocol::SystemMessage>() == nullptr; });
}

}  // namespace

// A view about to show rows within a screen of the top of a resumed conversation's end brings in
// the rows above it first, a piece at a time until they reach beyond it (all of them for the
// top). `action`: the move about to be made (none: the view where it is). True when some were.
bool bring_in_rows_coming_into_view(LoopState& s, std::optional<screen::ScrollAction> action) {
  const screen::ScrollState& scroll = s.in.draw_memory.scroll;
  const std::size_t piece = action == screen::ScrollAction::ScrollToTop
                                ? 0
                                : older_rows_piece(scroll.last_transcript_area ? scroll.last_transcript_area->height : 0);
  bool brought = false;
  while (older_rows_come_into_view(s.app, scroll, action) && bring_in_older_rows(s.app, piece)) {
    follow_put_in_front(s);
    brought = true;
  }
  return brought;
}

void scroll_transcript(LoopState& s, screen::ScrollAction action) {
  bring_in_rows_coming_into_view(s, action);
  runner::scroll_transcript(s.app, s.in.draw_memory, action, s.in.terminal->terminal().last_known_area());
}

// While the Agent View is open it takes every key and click; what they ask of the jobs is carried
// out here, and closing the view started by `tavik agents` ends the program.
void run_agent_view_action(LoopState& s, agent_view::Action action) {
  if (action.kind == agent_view::Action::Kind::OpenExternalEditor) {
    // The editor has the terminal until it exits; a failed one leaves the line as it was.
    Result<std::string> edited =
        external_editor::edit_agent_view_input(action.text, *s.in.terminal, s.in.clock.unix_ms());
    if (!s.app.agent_view) return;
    if (edited) {
      agent_view::take_edited_input(*s.app.agent_view, std::move(edited).value());
    } else {
      s.app.agent_view->status_message = edited.error().message();
    }
    return;
  }
  const bool dispatches_here = action.kind == agent_view::Action::Kind::DispatchAndAttach ||
                               action.kind == agent_view::Action::Kind::DispatchAndAttachWithImages;
  if (dispatches_here) {
    if (auto started = dispatch_attached(s.app, s.session, action, turn_running(s))) {
      // An interrupt before any answer gives the line back in the composer with its images, as
      // for a prompt typed there.
      s.submit_images = std::move(started->images);
      start_prompt(s, started->prompt, std::move(started->typed));
      s.submit_images.clear();
    }
    return;
  }
  if (const DetachedTurn* turn = action.kind == agent_view::Action::Kind::AttachJob && s.in.detached
                                     ? detached_turn_of(*s.in.detached, action.job_id)
                                     : nullptr) {
    attach_detached_turn(s, action.job_id, std::string(turn->session_id));
    return;
  }
  // Leaving the view (Esc, or Ctrl+C twice) keeps a conversation: the session goes on as a
  // background job, and the view opens again over the fresh session, naming that job; Right is the
  // way back to the session as it was. Notices alone (a startup notice, a command's reply) are no
  // conversation: such a session would become an idle job with nothing to resume and the view
  // would stay open, so the view just closes (`tavik agents` ends). So it does while another job
  // holds a session this terminal took from no job, as when Ctrl+Z opened the view over it: that
  // job was never handed the session from here, and detaching would take it over. A session taken
  // from a job goes back to that job, as /exit sends it: Ctrl+C on its empty composer opens this
  // view over the other holder, so closing the view alone would leave the terminal on the same
  // session with no key that lets it go.
  if (action.kind == agent_view::Action::Kind::CloseView && s.session && holds_conversation(s) &&
      (s.app.attached_job || !held_by_another_job(s))) {
    s.app.agent_view.reset();
    background_session(s, std::nullopt);
    s.app.transcript_follow = true;
    return;
  }
  if (apply_agent_view_action(s.app, s.session, std::move(action), turn_running(s), s.in.clock.unix_ms(),
                              &s.in.runtime) ==
      AgentViewExit::EndProgram)
    s.exit = ViewSwitch::None;
}

// What an event's handling put in front of the transcript is followed before anything else reads
// a place in it.
void dispatch_event(LoopState& s, term::Event event) {
  follow_put_in_front(s);
  dispatch_event_now(s, std::move(event));
  follow_put_in_front(s);
}

}  // namespace tavik::tui::runner
