// A prompt's way through the event loop: the turn it starts, the prompts queued behind a
// running turn, an interrupt, the end of the turn and what starts after it, and a session
// that goes on in the background.

#include "tui/runner/loop/loop_state.hpp"

#include "tui/input/directory_mentions.hpp"

namespace tavik::tui::runner {
namespace {

// The session's shared queue: prompts offered there are taken by the running turn between two
// model requests; one the turn does not take runs as the next turn.
session::SharedQueuedInput shared_queue(LoopState& s) {
  if (!s.session) return nullptr;
  return s.session->registry->queued_input(s.session->session_id);
}

// The running turn goes on in the background as a job; the interface starts a fresh session and
// shows the Agent View. A question of the turn that is on screen goes with it.
void background_running_turn(LoopState& s, std::optional<std::string> follow_up) {
  if (!s.session || !s.active_prompt || !s.in.detached) return;
  std::optional<PermissionModal> modal;
  if (s.app.permission_modal && s.app.permission_modal->request.session_id == s.session->session_id)
    modal = std::exchange(s.app.permission_modal, std::nullopt);
  auto job = detach_running_turn(s.app, *s.session, s.active_prompt, *s.in.detached, s.in.runtime,
                                 std::move(follow_up));
  if (!job) {
    if (modal) s.app.permission_modal = std::move(modal);
    app::push_shown_error(s.app, "Failed to background running session: " + job.error().message());
    return;
  }
  if (modal && modal->reply) {
    (void)route_question(*s.in.detached,
                         local_session::PermissionInbound{std::move(modal->request), std::move(*modal->reply)});
  }
  refresh_agent_view_rows(s.app, s.session && s.session->task_registry ? s.session->task_registry.get() : nullptr);
  if (s.app.agent_view) s.app.agent_view->status_message = detached_status_text(*job);
}

// The queued prompts are withdrawn from the session's queue, so no turn takes them until they are
// offered afresh; one a turn already took went with that turn and leaves the list.
void withdraw_queued_prompts(LoopState& s) {
  App& app = s.app;
  app.queued_prompt_ids.resize(app.queued_prompts.size());
  app.queued_prompt_images.resize(app.queued_prompts.size());
  app.queued_prompt_listings.resize(app.queued_prompts.size());
  session::SharedQueuedInput queue = shared_queue(s);
  std::vector<std::string> kept;
  std::vector<std::vector<protocol::StoredPastedContent>> kept_images;
  std::vector<std::optional<std::vector<promptinput::DirectoryMention>>> kept_listings;
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
    const std::string& id = app.queued_prompt_ids[i];
    if (id.empty() || !queue || queue->withdraw(id)) {
      kept.push_back(std::move(app.queued_prompts[i]));
      kept_images.push_back(std::move(app.queued_prompt_images[i]));
      kept_listings.push_back(std::move(app.queued_prompt_listings[i]));
    } else {
      app::queued_prompt_leaves(app, i - dropped++);  // its place in the queue as it stands now
    }
  }
  app.queued_prompts = std::move(kept);
  app.queued_prompt_images = std::move(kept_images);
  app.queued_prompt_listings = std::move(kept_listings);
  app.queued_prompt_ids.assign(app.queued_prompts.size(), std::string());
}

// What was queued behind an interrupted turn stays on screen, held: the cancelled turn cannot
// take it, and it is offered afresh once the hold is lifted.
void hold_queued_prompts(LoopState& s) {
  withdraw_queued_prompts(s);
  s.app.queue_held = !s.app.queued_prompts.empty();
}

}  // namespace

// `typed`: the composer the prompt was sent from, which an interrupt before any answer restores;
// without it the prompt came from the waiting list and goes back there.
// `model_text`: what the model is sent in place of `text`, which is what the transcript shows
// (a goal's prompt).
// `tool_policy`: the turn's tool policy (an ultraplan run's own prompts); every other prompt
// passes the run's hook, which holds it to the run's policy while the run plans.
// `prompt_hooks`: a prompt the user typed while no turn ran; the UserPromptSubmit hooks run here,
// on the prompt as the model will read it, and may refuse it or add to it. Every other prompt has
// them run by the engine as its turn begins.
// `typed_display`: `text` is the user's own words though the model reads `model_text` (a new
// goal's objective), so a `/name` in it invokes that skill as a typed prompt's would.
void start_prompt(LoopState& s, std::string text, std::optional<RestoreComposer> typed,
                  std::optional<std::string> model_text,
                  std::optional<session::TurnToolPolicy> tool_policy, bool prompt_hooks, bool typed_display) {
  // A turn takes its places in the transcript as it is now: what was put in front of it before is
  // followed first, by what kept a place from before.
  follow_put_in_front(s);
  std::optional<std::vector<promptinput::DirectoryMention>> listing = std::exchange(s.submit_listing, std::nullopt);
  update::settle_withdrawn_prompt(s.app, s.session->updates);
  s.notices_carried = due_notice_tasks(s.session->task_registry.get());
  s.notices_seen.reset();
  // A hand-off the user withdrew runs again under its own policy, whether it is sent from the
  // queue or taken back and sent from the composer (which may trim its ends).
  if (!tool_policy && !model_text && s.withdrawn_policy_prompt &&
      text::trim(s.withdrawn_policy_prompt->first) == text::trim(text)) {
    tool_policy = std::move(s.withdrawn_policy_prompt->second);
    s.withdrawn_policy_prompt.reset();
  }
  std::optional<std::pair<std::string, session::TurnToolPolicy>> given_policy;
  if (tool_policy && !model_text) given_policy.emplace(text, *tool_policy);
  if (!model_text && !tool_policy) {
    if (auto ultrawork = ultrawork_for_text(text)) {
      text = std::move(ultrawork->display);
      model_text = std::move(ultrawork->model_text);
      tool_policy = std::move(ultrawork->tool_policy);
    }
  }
  // A skill is invoked by the prompt as typed, whatever a hook then adds for the model to read.
  const bool as_typed = !model_text || typed_display;
  PromptHookVerdict hooked;
  // The prompt's display text once the hooks have added to it; the row shows it as typed.
  std::optional<std::string> hooked_display;
  if (prompt_hooks && s.session->hooks) {
    auto ran = local_session::run_prompt_submit_hooks_blocking(*s.session, s.in.runtime, model_text.value_or(text));
    std::string display = text;
    hooked = read_prompt_submit_effects(ran, display, model_text);
    if (display != text) hooked_display = std::move(display);
    tell_hook_settings_faults(s.app, s.hook_faults);
  }
  auto show_hook_messages = [&s, &hooked] {
    for (std::string& message : hooked.messages)
      app::push_system_message(s.app, protocol::SystemMessageLevel::Info, std::move(message));
    if (!hooked.messages.empty()) s.app.transcript_follow = true;
  };
  if (hooked.refusal) {
    // The refused prompt stays in the transcript above the reason; nothing was sent.
    app::push_user_message(s.app, new_prompt_id(s.session->session_id), text);
    show_hook_messages();
    app::push_system_message(s.app, protocol::SystemMessageLevel::Error, std::move(*hooked.refusal));
    s.app.transcript_follow = true;
    s.submit_images.clear();
    return;
  }
  // The ultrawork command and keyword carry the workflow controller's policy, which the hook keeps.
  ultraplan_cmd::scope_prompt(s.app, *s.session, text, model_text, tool_policy);
  // Looked up again when the prompt starts, so a queued `/name` runs the skill loaded by then.
  // The commands the engine answers itself are never skill names.
  SkillCheck skill;
  if (as_typed && input::classify_submission(text).route == input::SubmitRoute::Prompt)
    skill = check_skill_invocation(s.session->skills.get(), text);
  std::string queued_text = typed ? std::string() : text;
  std::vector<protocol::StoredPastedContent> queued_images = typed ? std::vector<protocol::StoredPastedContent>{}
                                                                   : s.submit_images;
  TaskRuntime runtime =
      dispatch_prompt_turn(s.app, *s.session, s.in.runtime, std::move(text), std::move(skill.invocations),
                           turn_to_wait_for(s), std::move(model_text), std::exchange(s.submit_images, {}),
                           std::move(tool_policy), prompt_hooks, typed ? std::nullopt : listing,
                           std::move(hooked_display));
  runtime.given_policy = std::move(given_policy);
  const TurnCommitMarks& marks = runtime.commit_marks;
  if (typed) {
    runtime.withdrawal =
        turn_origin_from_text(runtime.message_id, std::move(*typed), marks.before_prompt, marks.after_prompt);
  } else {
    std::string display = queued_text;
    runtime.withdrawal = turn_origin_from_prompt(runtime.message_id, std::move(queued_text), std::move(display),
                                                 marks.before_prompt, marks.after_prompt);
    std::get<RestoreQueued>(runtime.withdrawal->restore).images = std::move(queued_images);
    std::get<RestoreQueued>(runtime.withdrawal->restore).listing = std::move(listing);
  }
  s.active_prompt = std::move(runtime);
  show_hook_messages();
}

// Withdraws what the user took back, and offers every prompt not yet offered while a turn runs.
void sync_shared_queue(LoopState& s) {
  App& app = s.app;
  app.queued_prompt_ids.resize(app.queued_prompts.size());
  app.queued_prompt_images.resize(app.queued_prompts.size());
  app.queued_prompt_listings.resize(app.queued_prompts.size());
  if (app.withdrawn_queued_ids.empty() && (!turn_running(s) || app.queued_prompts.empty())) return;
  session::SharedQueuedInput queue = shared_queue(s);
  if (!queue) return;
  for (const auto& id : app.withdrawn_queued_ids) queue->withdraw(id);
  app.withdrawn_queued_ids.clear();
  if (!turn_running(s) || app.queue_held) return;
  for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
    if (!app.queued_prompt_ids[i].empty()) continue;
    // An ultrawork prompt needs a turn of its own, under the workflow controller's policy; a
    // shell command runs in the shell once the turn is over.
    if (ultrawork_for_text(app.queued_prompts[i]) || is_queued_shell_command(app.queued_prompts[i])) continue;
    std::string id = new_prompt_id(s.session->session_id);
    std::vector<protocol::acp::ContentBlock> blocks;
    if (!app.queued_prompts[i].empty()) blocks.push_back(protocol::acp::ContentBlock::text(app.queued_prompts[i]));
    // The images follow the text as they would in a turn of its own; the marker names their
    // numbers so the transcript shows them as they were pasted.
    std::string paste_ids;
    for (const auto& image : app.queued_prompt_images[i]) {
      if (!image.content) continue;
      const std::string media = image.media_type.value_or(std::string(default_image_media_type()));
      blocks.emplace_back(protocol::acp::ImageContent{media, *image.content, std::nullopt, std::nullopt});
      paste_ids += (paste_ids.empty() ? "" : ",") + std::to_string(image.id);
    }
    const std::string pasted = paste_ids.empty() ? std::string() : " imagePasteIds=\"" + paste_ids + "\"";
    blocks.push_back(
        protocol::acp::ContentBlock::text("<tavik-queued-user-input uuid=\"" + id + "\"" + pasted + " />"));
    // The directories it mentions go with it, listed as they were when it was queued: the turn
    // that takes it reads the prompt with their listing, as a turn of its own would.
    std::optional<std::vector<promptinput::DirectoryMention>>& listing = app.queued_prompt_listings[i];
    if (!listing) listing = mentioned_directories(app, s.session->cwd, app.queued_prompts[i]);
    if (!listing->empty()) {
      blocks.push_back(protocol::acp::ContentBlock::text("<tavik-queued-user-model-text>\n" + app.queued_prompts[i] +
                                                         input::listing_block(*listing)));
    }
    if (!queue->push(session::QueuedPrompt{id, std::move(blocks)})) continue;
    app.queued_prompt_ids[i] = std::move(id);
  }
}

// The next queued prompt once the turn is over: one the turn took already ran inside it. Its
// images are the next turn's.
std::optional<std::string> take_next_queued(LoopState& s) {
  App& app = s.app;
  app.queued_prompt_ids.resize(app.queued_prompts.size());
  app.queued_prompt_images.resize(app.queued_prompts.size());
  app.queued_prompt_listings.resize(app.queued_prompts.size());
  session::SharedQueuedInput queue = shared_queue(s);
  while (!app.queued_prompts.empty()) {
    app::queued_prompt_leaves(app, 0);
    std::string text = std::move(app.queued_prompts.front());
    const std::string id = std::move(app.queued_prompt_ids.front());
    std::vector<protocol::StoredPastedContent> images = std::move(app.queued_prompt_images.front());
    std::optional<std::vector<promptinput::DirectoryMention>> listing = std::move(app.queued_prompt_listings.front());
    app.queued_prompts.erase(app.queued_prompts.begin());
    app.queued_prompt_ids.erase(app.queued_prompt_ids.begin());
    app.queued_prompt_images.erase(app.queued_prompt_images.begin());
    app.queued_prompt_listings.erase(app.queued_prompt_listings.begin());
    if (id.empty() || !queue || queue->withdraw(id)) {
      s.submit_images = std::move(images);
      s.submit_listing = std::move(listing);
      return text;
    }
    log::debug(kTarget, "tavik-cli: queued prompt was taken by the turn that just ended", {{"id", id}});
  }
  return std::nullopt;
}

// The session goes on as a background job in whichever shape it is in: its running turn keeps
// running here for the job, an idle one is handed over as it stands.
void background_session(LoopState& s, std::optional<std::string> follow_up) {
  if (turn_running(s)) {
    background_running_turn(s, std::move(follow_up));
  } else {
    detach_idle_session(s.app, *s.session, std::move(follow_up), s.session->task_registry.get());
  }
}

// Esc (or Ctrl+C) during a turn: the turn is withdrawn or cancelled (interrupt_flow.hpp), and the
// prompts queued behind it are held.
// `hooks_may_veto`: Esc, which a Stop hook may refuse; Ctrl+C stops the turn without asking.
void interrupt_turn(LoopState& s, bool hooks_may_veto) {
  // What already arrived decides whether anything came back.
  if (s.session) update::drain_pending_updates(s.app, s.session->updates);
  StopHooks stop_hooks;
  if (hooks_may_veto && s.session && s.session->hooks) {
    stop_hooks = [&s] {
      return local_session::run_stop_hooks_blocking(*s.session, s.in.runtime, "active_prompt_cancel");
    };
  }
  InterruptOutcome outcome = cancel_active_prompt(s.app, s.active_prompt, s.session ? s.session->session_id : "",
                                                  s.in.inline_viewport, s.in.clock.unix_ms(), stop_hooks);
  if (!outcome.used || !outcome.stopped) return;
  if (outcome.withdrawn && outcome.stopped->given_policy)
    s.withdrawn_policy_prompt = std::move(outcome.stopped->given_policy);
  // The press that stopped the turn starts no double press.
  s.app.last_esc_ms = 0;
  s.stopped_turn_finished = outcome.stopped->finished;
  // A withdrawn prompt made no change the history should hold on to.
  if (outcome.withdrawn && s.session && s.session->file_history) s.session->file_history->end_prompt();
  hold_queued_prompts(s);
  sync_shared_queue(s);
  s.app.transcript_follow = true;
}

// Esc (or Ctrl+C) on the user's shell command: it is stopped, and what was queued behind it is held
// as behind a stopped turn. The user stopped the chain, not only the one command; running the
// next queued command (or prompt) at once would go on without asking. Taking one back with Up
// lifts the hold, as it does after a stopped turn. As over a turn, the press first puts away
// the help panel (or blanks, or shell input mode) if there is any: a press meant to close the
// help must not kill the command running behind it.
void interrupt_shell_command(LoopState& s) {
  if (!s.shell_run) return;
  if (tidy_before_stopping(s.app)) return;
  stop_shell_command(*s.shell_run);
  hold_queued_prompts(s);
  s.app.transcript_follow = true;
}

// The rows above a resumed conversation's end were put in front of the transcript: what keeps a
// place in it here moves with what it pointed at. The scroll memory keeps showing the same lines,
// and a running turn's marks and withdrawal the same entries.
void follow_put_in_front(LoopState& s) {
  const App::PutInFront moved = std::exchange(s.app.put_in_front, App::PutInFront{});
  if (moved.entries == 0 && moved.rows == 0) return;
  if (moved.shown) {
    screen::ScrollState& scroll = s.in.draw_memory.scroll;
    if (scroll.unseen_from) *scroll.unseen_from += moved.entries;
    scroll.finished_entry_count += moved.entries;
    if (scroll.height_when_left) *scroll.height_when_left += moved.rows;
    scroll.content_height += moved.rows;
    scroll.previous_scroll_offset += moved.rows;
    if (!scroll.follow_bottom) scroll.scroll_offset += moved.rows;
  }
  if (s.active_prompt) {
    TaskRuntime& turn = *s.active_prompt;
    turn.commit_marks.before_prompt += moved.entries;
    turn.commit_marks.after_prompt += moved.entries;
    if (turn.withdrawal) {
      turn.withdrawal->entry_position += moved.entries;
      turn.withdrawal->entry_count += moved.entries;
    }
  }
}

// The command ended: its rows are stored, and the prompts that waited for it go on.
void follow_shell_command(LoopState& s) {
  if (!s.shell_run || !s.session) return;
  if (!poll_shell_command(s.app, *s.session, *s.shell_run)) return;
  s.shell_run.reset();
  if (s.app.runtime_switch || s.app.goal_audit) return;
  start_next_queued(s);
}

// An approved ultraplan's hand-off runs as the next turn, under its execution policy.
void start_ultraplan_handoff(LoopState& s) {
  auto prompt = ultraplan_cmd::take_handoff_prompt(s.app, *s.session);
  if (!prompt) return;
  session::TurnToolPolicy policy = ultraplan_cmd::planning_tool_policy(prompt->policy);
  start_prompt(s, std::move(prompt->text), std::nullopt, std::nullopt, std::move(policy));
}

void track_prompt_lifecycle(LoopState& s) {
  if (!s.active_prompt) {
    // Late output of a stopped turn that no running turn owns.
    if (!s.app.transcript.segments.empty()) {
      log::warn("stream_dbg", "tui: overlay.clear (Pending+no active_prompt orphan-cleanup)",
                {{"overlay_blocks", std::to_string(s.app.transcript.segments.size())}});
      state::clear_segments(s.app.transcript.segments);
    }
    return;
  }
  auto ended = poll_turn(*s.active_prompt);
  if (!ended) return;
  log_turn_ending(*ended);
  update::drain_pending_updates(s.app, s.session->updates);
  TaskRuntime finished = std::move(*s.active_prompt);
  s.active_prompt.reset();
  // A turn that carried notifications and did not complete holds them back for a pause: a
  // provider that just failed is not asked again at once. After any other ending they go as soon
  // as the interface waits.
  const bool completed = ended->outcome && !std::holds_alternative<session::PromptExecutorError>(ended->outcome->value);
  if (!finished.carried.empty() && !completed) s.next_notification_check = s.in.clock.steady() + kNotificationPause;
  // What a failed turn carried was not read: it goes again in a turn of its own once the pause is
  // over, unless a prompt the user sends first takes it along.
  if (leave_for_retry(s.sent_notices, finished.carried, ended->outcome) && ended->outcome) {
    log::warn(kTarget, "notification turn failed; leaving notifications unacked for retry",
              {{"task_count", std::to_string(finished.carried.tasks.size())},
               {"escalation_count", std::to_string(finished.carried.escalations.size())}});
  }
  finalize_turn(s.app, finished, *ended);
  if (s.session->file_history) s.session->file_history->end_prompt();
  if (failed_for_authorization(*ended)) {
    WizardContext ctx = wizard_context(s.app, s.session, s.in.runtime, s.in.terminal);
    open_wizard(ctx, WizardCommand::AuthFailure);
  }
  // The hand-off waits behind the prompts the user queued before the plan was approved, and goes
  // before those queued since.
  if (app::ultraplan_handoff_is_next(s.app)) {
    start_ultraplan_handoff(s);
    return;
  }
  // A turn that came to an end of its own (not failed) is where a persistent goal is audited; its
  // continuation goes before the prompts queued behind the turn, which wait for the verdict (the
  // idle pass starts them when no continuation comes) and move with the goal into its fresh
  // session.
  const bool ended_well = ended->outcome && std::holds_alternative<session::TurnStopReason>(ended->outcome->value);
  if (ended_well) start_goal_audit(s.app, *s.session, s.in.runtime);
  if (s.app.goal_audit) {
    withdraw_queued_prompts(s);
    return;
  }
  start_next_queued(s);
}

void start_next_queued(LoopState& s) {
  if (busy(s) || s.app.queue_held) return;
  if (s.app.runtime_switch && !s.app.queued_prompts.empty()) return;  // they wait for the new engine
  // The prompts queued after a plan's approval wait for its hand-off; the idle pass starts it.
  if (app::ultraplan_handoff_is_next(s.app)) return;
  while (auto next = take_next_queued(s)) {
    if (!is_queued_shell_command(*next)) {
      start_prompt(s, std::move(*next));
      sync_shared_queue(s);
      return;
    }
    s.submit_images.clear();
    s.submit_listing.reset();
    if (auto command = shell_command_of(*next)) {
      s.shell_run = start_shell_command(s.app, *s.session, s.in.runtime, std::move(*command));
      return;
    }
  }
}

}  // namespace tavik::tui::runner
