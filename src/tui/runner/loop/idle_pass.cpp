// What a pass of the event loop does when no input waits: the engine session's wiring, the
// permission questions, the polls of work the dialogs started, the deliveries that start a
// turn while idle, and the figures of teams and agents.

#include "tui/runner/loop/loop_state.hpp"
#include "tui/runner/task_activity.hpp"
#include "tui/runner/write_link_note.hpp"

namespace tavik::tui::runner {
namespace {

// A finished generation goes to the wizard once; a closed one-shot says the task ended unheard.
void poll_agent_generation(LoopState& s) {
  if (!s.agent_generation) return;
  if (!s.app.agents_dialog) {
    s.agent_generation.reset();
    return;
  }
  std::optional<input::AgentGenerationResult> result = s.agent_generation->try_recv();
  if (!result && !s.agent_generation->is_closed()) return;
  s.agent_generation.reset();
  input::apply_agent_generation(*s.app.agents_dialog, std::move(result));
}

// The teammates and background-task pills of the footer and an open teams dialog follow the
// registry: at once when a task changed, and the dialog every second for what other processes
// write into the team file. A team that is gone, or has nobody left, closes the dialog.
void follow_teams(LoopState& s) {
  if (!s.session || !s.session->task_registry) return;
  const auto now = s.in.clock.steady();
  const std::uint64_t version = s.session->task_registry->version();
  const bool changed = version != s.teams_registry_version;
  if (!changed && (!s.app.teams_dialog || now - s.teams_reloaded < std::chrono::seconds(1))) return;
  s.teams_registry_version = version;
  s.teams_reloaded = now;
  const auto snapshots = s.session->task_registry->list_task_snapshots();
  s.app.active_teammates = agent_view::active_teammate_names(snapshots).size();
  s.app.background_active = 0;
  s.app.background_running = 0;
  for (const auto& task : snapshots) {
    if (task.status != coordinator::TaskStatus::Pending && task.status != coordinator::TaskStatus::Running) continue;
    ++s.app.background_active;
    if (task.status == coordinator::TaskStatus::Running) ++s.app.background_running;
  }
  const TaskActivity activity =
      task_activity(snapshots, s.app.attached_agent ? std::optional<std::string>(s.app.attached_agent->id) : std::nullopt);
  s.app.background_work_since_ms = activity.timed_since_ms;
  s.app.foreground_task_running = activity.foreground_task;
  s.app.background_worker_running = activity.background_worker;
  if (s.app.teams_dialog && !refresh_teams_dialog(*s.app.teams_dialog, snapshots)) s.app.teams_dialog.reset();
}

// A provider or model switch that ended lets the prompts that waited for it go, in their order.
void follow_runtime_switch(LoopState& s) {
  if (!s.session || !poll_runtime_switch(s.app, *s.session)) return;
  if (s.app.goal_audit) return;  // a goal's continuation may go first
  start_next_queued(s);
}

// The goal audit's verdict, once idle: a continuation runs as the fresh session's first turn,
// before the prompts queued behind the audited turn; without one they go on now.
void continue_goal(LoopState& s) {
  if (s.active_prompt || !s.session || s.app.runtime_switch) return;
  // A goal set while the session was busy starts now; a queue the user holds holds it too.
  if (s.app.goal_start && !s.shell_run && !s.app.goal_audit && !(s.app.queue_held && !s.app.queued_prompts.empty())) {
    if (auto prompt = take_goal_start(s.app)) {
      start_prompt(s, std::move(prompt->display), std::nullopt, std::move(prompt->model_text), std::nullopt, false,
                   /*typed_display=*/true);
      return;
    }
  }
  if (!s.app.goal_audit) return;
  if (auto prompt = poll_goal_audit(s.app, *s.session)) {
    start_prompt(s, std::move(prompt->display), std::nullopt, std::move(prompt->model_text));
    return;
  }
  if (!s.app.goal_audit) start_next_queued(s);
}

// While idle, channel messages the MCP servers pushed and the teammates' messages to the lead
// are collected and, when no typed prompt waits, sent as a turn of their own (a prompt that starts
// first carries them ahead of its text, and they are gone from here); so are the
// notifications of background agents that ended and the questions background workers escalate.
// The teammates' messages were shown as their rows when read, so a resumed session shows the
// turn that carried them again. Notifications and questions wait a pause after a turn that failed
// while carrying some.
//
// A shell command the user runs keeps them waiting as a turn does: its rows are stored in the
// session when it ends, so a turn started meanwhile would not read its output, and the rows would
// land in the middle of that turn's history.
void deliver_channel_messages(LoopState& s) {
  if (busy(s) || !s.session || s.app.runtime_switch) return;
  collect_channel_messages(s.app, s.session->mcp_client.get());
  if (const auto team = tasks::current_team_name()) drain_lead_inbox(s.app, *team, s.in.clock.unix_ms());
  const bool from_teammates = !s.app.pending_teammate_messages.empty();
  if (auto text = take_channel_delivery(s.app)) {
    update::settle_withdrawn_prompt(s.app, s.session->updates);
    follow_put_in_front(s);
    s.active_prompt = dispatch_delivery_turn(s.app, *s.session, s.in.runtime, std::move(*text), turn_to_wait_for(s),
                                             from_teammates);
    return;
  }
  if (s.in.clock.steady() < s.next_notification_check) return;
  auto notices =
      take_background_notices(s.app, s.session->task_registry.get(), s.session->escalations.get(), s.sent_notices);
  if (!notices) return;
  update::settle_withdrawn_prompt(s.app, s.session->updates);
  follow_put_in_front(s);
  if (auto turn = start_notification_turn(s.app, *s.session, s.in.runtime, std::move(*notices), turn_to_wait_for(s)))
    s.active_prompt = std::move(*turn);
  s.notices_seen.reset();  // the notices it took leave the queue
}

// The approved plan's hand-off, once the prompts queued ahead of it have gone (a shell command
// among them has ended); a queue the user holds (after stopping a turn) holds it too.
void deliver_ultraplan_handoff(LoopState& s) {
  if (busy(s) || !s.session || s.app.permission_modal || !app::ultraplan_handoff_is_next(s.app) ||
      s.app.runtime_switch || (s.app.queue_held && !s.app.queued_prompts.empty()))
    return;
  start_ultraplan_handoff(s);
}

// While idle, a prompt the cron scheduler fired runs as a turn of its own, as if typed; prompts it
// fires during a turn are taken by that turn. A prompt the user queued goes first, and a shell
// command that runs is waited for, as the queue waits for it.
void deliver_scheduled_prompts(LoopState& s) {
  if (busy(s) || !s.session || s.app.permission_modal || !s.app.queued_prompts.empty() || s.app.runtime_switch)
    return;
  auto text = engine::wiring::take_fired_prompt(s.session->cron);
  if (!text) return;
  start_prompt(s, std::move(*text));
}

// The lead's inbox, when the session leads a team.
std::optional<std::filesystem::path> lead_inbox() {
  const auto team = tasks::current_team_name();
  if (!team) return std::nullopt;
  auto path = tasks::inbox_path(*team, tasks::kTeamLead);
  if (!path) return std::nullopt;
  return std::move(path).value();
}

// Background work that ends, and teammates' messages that come, while a turn runs wait for it in
// the queue shown above the composer; the background work's notices stay there through the pause
// after a failed turn that carried some, until a turn takes them.
void refresh_queued_notices(LoopState& s) {
  refresh_teammate_queue(s.app, s.teammate_queue, s.session ? lead_inbox() : std::nullopt, turn_running(s));
  const bool waiting = turn_running(s) || s.in.clock.steady() < s.next_notification_check;
  if (!waiting || !s.session || !s.session->task_registry) {
    s.app.queued_notices.clear();
    s.notices_seen.reset();
    return;
  }
  const std::uint64_t version = s.session->task_registry->version();
  if (s.notices_seen == version) return;
  s.notices_seen = version;
  s.app.queued_notices = waiting_notices(s.session->task_registry.get(), s.sent_notices, s.notices_carried);
}

// The Agent rows of background launches show how far each agent has come.
void refresh_agent_usage(LoopState& s) {
  if (!s.session || !s.session->task_registry) return;
  const std::pair<std::uint64_t, std::size_t> now{s.session->task_registry->version(), s.app.async_launched_calls.size()};
  if (s.agent_usage_seen == now) return;
  s.agent_usage_seen = now;
  collect_usage_stats(s.app, *s.session->task_registry);
}

// The views that show what changes while they are looked at, each given its turn in a fixed
// order: the skills in the command list, the global search and quick open, the teams dialog and
// the footer's pills, the Agent View, the task list, the agents dialog's usage figures and the
// dialog itself, and last the agent wizard's generation answer.
void refresh_views(LoopState& s) {
  if (s.session && s.session->skills) refresh_skill_commands(s.app, *s.session->skills, s.skill_generation);
  step_global_search(s.app, s.search, s.session ? s.session->cwd : s.app.cwd, s.in.runtime, s.in.clock.steady());
  sync_quick_open(s.app, s.session ? s.session->cwd : s.app.cwd, s.in.clock.steady(),
                  s.in.terminal->terminal().last_known_area().width);
  follow_teams(s);
  refresh_agent_view(s.app, s.session && s.session->task_registry ? s.session->task_registry.get() : nullptr,
                     s.in.clock.unix_ms());
  refresh_tasks_dialog(s.app, s.session);
  refresh_agent_usage(s);
  if (s.app.agents_dialog) input::refresh_agents_dialog(*s.app.agents_dialog);
  poll_agent_generation(s);
}

}  // namespace

// Session updates first, so every update sent before a permission question is shown before its
// modal opens; then at most one new question when none is open.
void drain_permission_inbound(LoopState& s) {
  if (!s.session) return;
  // The session's transcript, also while an agent's conversation is the one shown.
  const TranscriptMark before = transcript_mark(s.app.transcript);
  update::drain_pending_updates(s.app, s.session->updates);
  // Questions of turns moved to the background go to them; the session's own wait their turn.
  if (s.in.detached) {
    drop_ended_turns(*s.in.detached);
    if (!s.in.detached->turns.empty()) {
      while (auto question = s.session->permission_inbox.try_recv()) {
        if (auto own = route_question(*s.in.detached, std::move(*question)))
          s.in.detached->held.push_back(std::move(*own));
      }
    }
  }
  if (s.active_prompt) note_transcript_change(*s.active_prompt, before, s.app.transcript);
  // A question opened in the middle of a paste would take the rest of the pasted keys (an Enter,
  // a digit) as its answer before it was ever drawn: it waits until the paste is delivered.
  if (s.app.permission_modal || s.paste.collecting()) return;
  std::optional<local_session::PermissionInbound> inbound;
  if (s.in.detached && !s.in.detached->held.empty()) {
    inbound = std::move(s.in.detached->held.front());
    s.in.detached->held.pop_front();
  } else {
    inbound = s.session->permission_inbox.try_recv();
  }
  if (!inbound) return;
  log::info("stream_dbg", "tui: permission inbound",
            {{"call_id", inbound->request.tool_call_id},
             {"tool", inbound->request.tool_name},
             {"overlay_blocks", std::to_string(s.app.transcript.segments.size())}});
  PermissionModal modal;
  modal.request = std::move(inbound->request);
  modal.reply.emplace(std::move(inbound->reply));
  modal.view = input::modal_for(modal.request, live_tool_call(s.app.transcript, modal.request.tool_call_id));
  if (modal.view.kind == input::ModalKind::Options) modal.view.link_note = write_link_note(modal.request, s.app.cwd);
  ultraplan_cmd::add_handoff_options(s.app, modal.view);
  s.app.permission_modal = std::move(modal);
  s.app.transcript_follow = true;
}

// One pass when no input waits; false when it ended the loop.
bool run_idle_pass(LoopState& s) {
  drain_permission_inbound(s);
  // Hooks of the engine's own events (tool calls, a turn's start and stop) load their settings
  // on the engine's side; a file found broken there is told here as soon as the loop comes by.
  tell_hook_settings_faults(s.app, s.hook_faults);
  track_prompt_lifecycle(s);
  follow_shell_command(s);
  follow_runtime_switch(s);
  continue_goal(s);
  if (std::exchange(s.app.start_queue, false)) start_next_queued(s);
  poll_update_checks(s.app);
  poll_pending_reports(s.app);
  if (s.session) poll_run_tasks(s.app, s.session->task_registry.get());
  if (s.background_key_waiting)
    s.background_key_waiting = press_background_key(s.app, s.session) == BackgroundKey::Wait;
  if (s.session && s.session->task_registry)
    ultraplan_cmd::ingest_completed_reviewers(s.app, *s.session, *s.session->task_registry, s.ingested_reviewer_tasks);
  deliver_ultraplan_handoff(s);
  deliver_channel_messages(s);
  deliver_scheduled_prompts(s);
  if (s.in.file_scan) drain_file_list(s.app, s.in.file_scan->receiver);
  refresh_views(s);
  if (s.session) ultraplan_cmd::sync_ultraplan_phase(s.app, *s.session);
  refresh_attached_agent(s.app, s.session ? s.session->task_registry.get() : nullptr);
  if (!sync_slash(s.app))
    sync_mention_picker(s.app, s.session ? s.session->cwd : s.app.cwd,
                        s.in.file_scan, s.in.runtime, s.seeded_prefixes,
                        s.in.clock.steady());
  refresh_queued_notices(s);
  return true;
}

}  // namespace tavik::tui::runner
