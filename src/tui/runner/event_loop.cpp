#include "tui/runner/event_loop.hpp"

#include <algorithm>

#include "term/terminal_restore.hpp"
#include "tui/runner/loop/loop_state.hpp"
#include "tui/runner/task_activity.hpp"

namespace tavik::tui::runner {
namespace {

// The pasting pipeline reads ahead from the console through this.
class ConsolePort final : public input::InputPort {
 public:
  explicit ConsolePort(term::Console& console) : console_(console) {}
  Result<std::optional<term::Event>> poll_event(std::chrono::milliseconds timeout) override {
    return console_.poll_event(timeout);
  }

 private:
  term::Console& console_;
};

// A finished selection goes to the system clipboard through the terminal (OSC 52).
void copy_selection(LoopState& s) {
  auto copied = std::exchange(s.in.draw_memory.copied, std::nullopt);
  if (!copied) return;
  copy_to_clipboard(s.in.terminal->console(), *copied);
}

// The window title: the session's title, with a progress mark while a turn runs or a
// permission question waits. The terminal session writes it only when it changed.
void update_title(LoopState& s) {
  term::TerminalSession& ts = *s.in.terminal;
  if (ts.title_disabled()) return;
  std::uint64_t elapsed = 0;
  if (s.active_prompt) {
    elapsed = std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(s.in.clock.steady() - s.active_prompt->started_at)
            .count());
  }
  std::string title = screen::terminal_output::compose_title(s.app.session_title, turn_running(s),
                                                             s.app.permission_modal.has_value(), elapsed);
  if (title.empty()) return;
  if (auto st = ts.set_title(title); !st) {
    log::warn(kTarget, "tavik-cli: failed to set terminal title", {{"error", st.error().message()}});
  }
}

bool draw_frame_now(LoopState& s);

// One frame, shown at once by terminals that support synchronized output (decided afresh each
// frame, so a change of the environment takes effect on the next one).
bool draw_shown_frame(LoopState& s) {
  auto& terminal = s.in.terminal->terminal();
  const bool sync = screen::terminal_output::synchronized_output_enabled(screen::terminal_output::process_environment);
  if (sync) (void)terminal.begin_synchronized_update();
  update_title(s);
  const bool ok = draw_frame_now(s);
  if (sync) (void)terminal.end_synchronized_update();
  if (ok) copy_selection(s);
  return ok;
}

// A frame that came within a screen of the top of a resumed conversation's end (an end shorter
// than the screen, a view moved there) is drawn again with the rows above it.
bool draw(LoopState& s) {
  follow_put_in_front(s);
  bool ok = draw_shown_frame(s);
  if (ok && bring_in_rows_coming_into_view(s, std::nullopt)) ok = draw_shown_frame(s);
  return ok;
}

// The engine keeps the session's context figures and usage with the session's record; a running
// turn, a task the conversation waits on, a coordinator's workers and a task of the task list in
// progress count as activity for the long-idle suggestion.
void refresh_frame_status(LoopState& s, std::uint64_t now_ms) {
  if (s.session && s.session->registry) {
    const auto& id = s.session->session_id;
    s.app.context_usage = s.session->registry->context_usage(id);
    if (auto usage = s.session->registry->usage(id)) app::take_session_usage(s.app, id, *usage);
  }
  TaskActivity tasks;
  tasks.timed_since_ms = s.app.background_work_since_ms;
  tasks.foreground_task = s.app.foreground_task_running;
  tasks.background_worker = s.app.background_worker_running;
  const auto& listed = s.in.draw_memory.task_rows;
  const bool list_in_progress =
      std::any_of(listed.begin(), listed.end(), [](const render::TaskPanelRow& row) { return row.status == 1; });
  s.app.work_keeps_active = work_keeps_session_active(tasks, s.app.coordinator_mode, turn_running(s), list_in_progress);
  if (s.app.work_keeps_active || s.app.last_activity_ms == 0) s.app.last_activity_ms = now_ms;
  prepare_busy_status(s.app, turn_running(s), s.session ? s.session->retry_status.snapshot() : api::RetryStatus{},
                      now_ms);
}

bool draw_frame_now(LoopState& s) {
  auto& terminal = s.in.terminal->terminal();
  FrameInputs frame_inputs;
  frame_inputs.inline_viewport = s.in.inline_viewport;
  frame_inputs.turn_running = busy(s);
  frame_inputs.now_ms = s.in.clock.unix_ms();
  if (s.app.last_left_press) {
    const auto now = s.in.clock.steady();
    frame_inputs.left_press_age = now > *s.app.last_left_press
                                      ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.app.last_left_press)
                                      : std::chrono::milliseconds{0};
  }
  refresh_frame_status(s, frame_inputs.now_ms);
  frame_inputs.memory = &s.in.draw_memory;
  if (s.session) frame_inputs.tasks = s.session->task_registry.get();
  if (s.active_prompt) {
    frame_inputs.turn_elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(s.in.clock.steady() - s.active_prompt->started_at);
  }
  if (s.in.inline_viewport) {
    if (s.active_prompt) {
      frame_inputs.turn = &s.active_prompt->commit_marks;
    } else if (s.shell_run) {
      frame_inputs.turn = &s.shell_run->marks;
    }
    if (auto st = commit_finished_entries(terminal, s.app, s.in.inline_commit, &frame_inputs); !st) {
      s.error = st.error();
      s.start_failed = !s.inline_started;
      return false;
    }
    s.inline_started = true;
    frame_inputs.committed = s.in.inline_commit.cursor.committed;
    // Once the turn's prompt line is in the scrollback it cannot be taken back.
    if (s.active_prompt && frame_inputs.committed > s.active_prompt->commit_marks.before_prompt)
      s.active_prompt->output_committed = true;
  }
  frame_inputs.screen_rows = terminal.last_known_area().height;
  auto st = terminal.draw([&](term::Frame& f) { draw_frame(f, s.app, frame_inputs); });
  if (!st) {
    s.error = st.error();
    return false;
  }
  return true;
}

// A frame of the borrowed full screen: the session as the full-screen interface draws it, with
// the Background tasks dialog over it.
Status draw_overlay_frame(LoopState& s, term::Terminal& screen, DrawMemory& memory) {
  FrameInputs in;
  in.turn_running = busy(s);
  in.now_ms = s.in.clock.unix_ms();
  refresh_frame_status(s, in.now_ms);
  in.memory = &memory;
  if (s.session) in.tasks = s.session->task_registry.get();
  if (s.active_prompt) {
    in.turn_elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(s.in.clock.steady() - s.active_prompt->started_at);
  }
  in.screen_rows = screen.last_known_area().height;
  return screen.draw([&](term::Frame& f) { draw_frame(f, s.app, in); });
}

// The inline viewport belongs to the running turn, so the Background tasks dialog opened during
// one borrows the alternate screen until it is closed or the turn ends; the inline view is left
// as it was. Only the dialog takes keys meanwhile. A failure here is logged and the inline loop
// goes on: the dialog is still there to close.
void run_tasks_overlay(LoopState& s) {
  term::Console& console = s.in.terminal->console();
  Status outcome = term::terminal_modes::acquire_alternate_screen(console);
  if (outcome) {
    outcome = [&]() -> Status {
      auto screen = term::Terminal::create(console, term::Viewport::fullscreen());
      if (!screen) return std::move(screen).error();
      if (Status st = screen->clear(); !st) return st;
      DrawMemory memory;
      for (;;) {
        drain_permission_inbound(s);
        track_prompt_lifecycle(s);
        refresh_tasks_dialog(s.app, s.session);
        if (s.session && s.session->task_registry) collect_usage_stats(s.app, *s.session->task_registry);
        if (Status st = draw_overlay_frame(s, *screen, memory); !st) return st;
        if (!s.app.tasks_dialog || !s.active_prompt) return {};
        auto ready = console.poll_event(std::chrono::milliseconds(50));
        if (!ready) return std::move(ready).error();
        if (!*ready) continue;
        if (auto* key = std::get_if<term::KeyEvent>(&**ready)) tasks_dialog_key(s.app, s.session, *key);
      }
    }();
    (void)term::terminal_modes::release_alternate_screen(console);
  }
  if (!outcome) log::warn(kTarget, "inline background tasks overlay failed", {{"error", outcome.error().message()}});
}

// Between turns, the loop of one screen mode ends when a view of the other is due: the inline
// interface gives way to a full-screen view, and a loop that returns to the inline interface ends
// once no full-screen view is open.
bool leave_for_other_view(LoopState& s) {
  // A burst still being collected lives in this run's paste state: leaving now would lose what
  // was pasted, so the switch waits for its delivery.
  if (turn_running(s) || s.paste.collecting()) return false;
  if (s.in.return_to_inline && !s.app.full_screen_view_open()) {
    s.exit = ViewSwitch::Inline;
    return true;
  }
  if (s.in.inline_viewport && s.app.inline_mode && s.app.full_screen_view_open()) {
    s.exit = ViewSwitch::FullScreen;
    return true;
  }
  return false;
}

// How long a pass waits for input: briefly while a paste is collected.
std::chrono::milliseconds input_wait(const LoopState& s) {
  if (s.paste.collecting()) return input::kBurstPoll;
  return poll_timeout(turn_running(s), !s.app.transcript.segments.empty());
}

}  // namespace

std::chrono::milliseconds poll_timeout(bool turn_running, bool live_segments) {
  if (turn_running || live_segments) return std::chrono::milliseconds(50);
  return std::chrono::milliseconds(250);
}

LoopExit run_event_loop(LoopInputs inputs) {
  ConsolePort port(inputs.terminal->console());
  input::PastePipeline paste(port, inputs.clock.steady);
  LoopState s{inputs,       *inputs.app,  inputs.session, paste, std::nullopt,
              std::nullopt, std::nullopt, std::nullopt,   std::nullopt, {}, {}, std::nullopt, nullptr, 0, {}, std::nullopt, {}};
  s.next_notification_check = inputs.clock.steady();
  paste.on_new_paste([&s] { snap_to_bottom(s.app, s.in.draw_memory, s.in.terminal->terminal().last_known_area()); });
  // The command line's prompt goes the way a typed one does, into the prompt history too, and an
  // Esc before it is answered puts it into the composer.
  if (inputs.initial_prompt) {
    std::string text = std::move(*inputs.initial_prompt);
    HistoryRecord typed{text, {}};
    RestoreComposer composer{text, {}, text.size()};
    submit(s, std::move(text), std::move(typed), std::move(composer));
  }
  while (!s.exit && !s.error) {
    paste.idle_flush(s.app.composer);
    if (leave_for_other_view(s)) break;
    if (s.in.inline_viewport && s.active_prompt && s.app.tasks_dialog) {
      run_tasks_overlay(s);
      continue;
    }
    auto ready = paste.next_event(std::chrono::milliseconds(0));
    if (!ready) {
      s.error = ready.error();
      break;
    }
    if (*ready) {
      dispatch_event(s, std::move(**ready));
      continue;
    }
    // While a burst is collected the frame's work waits with its drawing: the paste shows once,
    // when it is delivered, and nothing the engine or a background task sends in the meantime
    // (a question, a finished turn, a queued prompt) comes between its keys. Every drain keeps
    // its messages until then, and the burst is delivered at the latest a short idle after its
    // last key.
    if (!paste.collecting()) {
      if (!run_idle_pass(s)) break;
      if (!draw(s)) break;
    }
    auto waited = paste.next_event(input_wait(s));
    if (!waited) {
      s.error = waited.error();
      break;
    }
    if (*waited) dispatch_event(s, std::move(**waited));
  }
  if (inputs.inline_viewport && !s.error) {
    if (auto st = commit_finished_entries(inputs.terminal->terminal(), s.app, inputs.inline_commit); !st) {
      s.error = st.error();
      s.start_failed = !s.inline_started;
    }
  }
  // A question still open loses its answer slot: the engine's wait ends as for a closed channel.
  s.app.permission_modal.reset();
  LoopExit exit;
  exit.error = std::move(s.error);
  exit.start_failed = s.start_failed;
  exit.view = s.exit.value_or(ViewSwitch::None);
  exit.inline_commit = std::move(inputs.inline_commit);
  return exit;
}

}  // namespace tavik::tui::runner
