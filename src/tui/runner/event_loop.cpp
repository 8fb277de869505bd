#include "tui/runner/event_loop.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <utility>
#include <variant>

#include "bridge/remote_control.hpp"
#include "background/job_attach.hpp"
#include "background/job_list.hpp"
#include "background/supervisor.hpp"
#include "config/config_dir.hpp"
#include "config/credentials.hpp"
#include "config/preferences.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "session/queued_input.hpp"
#include "tui/input/help_overlay.hpp"
#include "tui/input/composer_edit.hpp"
#include "tui/input/paste_pipeline.hpp"
#include "tui/input/permission_answer.hpp"
#include "tui/input/permission_modal_view.hpp"
#include "tui/input/prompt_tips.hpp"
#include "tui/input/submit_route.hpp"
#include "tui/runner/agent_generation.hpp"
#include "tui/agent_view/session_rows.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/local_agent_continuation.hpp"
#include "tui/runner/agent_progress.hpp"
#include "tui/runner/agent_view_flow.hpp"
#include "tui/runner/channel_delivery.hpp"
#include "tui/runner/clipboard_paste.hpp"
#include "tui/runner/interrupt_flow.hpp"
#include "tui/runner/key_handling.hpp"
#include "tui/runner/live_tool_call.hpp"
#include "tui/runner/local_commands.hpp"
#include "tui/runner/local_reports.hpp"
#include "tui/runner/background_detach.hpp"
#include "tui/runner/mcp_report.hpp"
#include "tui/runner/onboarding_flow.hpp"
#include "tui/runner/permission_mode_switch.hpp"
#include "tui/runner/prompt_history.hpp"
#include "tui/runner/resume_selection.hpp"
#include "tui/runner/run_blocking_entry.hpp"
#include "tui/runner/external_editor.hpp"
#include "tui/runner/footer_focus.hpp"
#include "tui/runner/goal_flow.hpp"
#include "tui/runner/rewind.hpp"
#include "tui/state/user_text.hpp"
#include "tui/runner/settings_flow.hpp"
#include "tui/runner/supervisor_notice.hpp"
#include "tui/runner/runtime_switch.hpp"
#include "tui/runner/search_flow.hpp"
#include "tui/runner/skill_prompt.hpp"
#include "tui/runner/slash_flow.hpp"
#include "tui/runner/tasks_flow.hpp"
#include "tui/runner/teams_flow.hpp"
#include "tui/runner/teammate_queue.hpp"
#include "tui/runner/team_messages.hpp"
#include "tasks/team_file.hpp"
#include "tui/runner/ultraplan/flow.hpp"
#include "tui/runner/ultraplan/handoff.hpp"
#include "tui/runner/ultraplan/review.hpp"
#include "tui/runner/ultraplan/reviewer_ingest.hpp"
#include "tui/runner/update_flow.hpp"
#include "tui/runner/ultrawork_prompt.hpp"
#include "tui/runner/inline_pager.hpp"
#include "tui/runner/whole_transcript.hpp"
#include "tui/runner/shell_mode.hpp"
#include "tui/screen/terminal_output.hpp"
#include "tui/update/apply_update.hpp"
#include "local-session/session_hooks.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::event_loop";
// How often the loop looks for the engine session while it is being wired.
constexpr std::chrono::milliseconds kWiringPoll{10};
// How soon the loop comes back while the @-mention list waits for its refresh.
constexpr std::chrono::milliseconds kMentionRefreshPoll{25};
// The longest gap between the two Left presses that open the Agent View.
constexpr std::chrono::milliseconds kDoubleLeftWindow{400};

// A submission made before the engine session was wired: it runs, and reaches the history, once
// the session is there.
struct EarlySubmission {
  std::string text;
  std::optional<HistoryRecord> typed;
  std::optional<RestoreComposer> composer;
  bool shell = false;  // typed in bash mode: the user's own shell command
};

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

struct LoopState {
  LoopInputs& in;
  App& app;
  local_session::LocalEngineSession* session;  // null until the engine is wired
  input::PastePipeline& paste;
  std::optional<TaskRuntime> active_prompt;
  // The last turn the user stopped: the engine may still be winding it down, and the next turn
  // waits for it (raised once it is over).
  std::optional<async::InterruptSignal> stopped_turn_finished;
  std::optional<ViewSwitch> exit;
  std::optional<Error> error;
  std::vector<EarlySubmission> early;
  // The agents dialog's running generation, polled every pass; replaced by a newer one and
  // dropped with the dialog (a result nobody waits for is lost).
  std::optional<async::OneshotReceiver<input::AgentGenerationResult>> agent_generation;
  // Background agents' notifications and workers' questions a turn already took to the model.
  SentNotices sent_notices;
  // Directories typed into an @-mention that were seeded in this run.
  std::set<std::string> seeded_prefixes;
  // The Global Search dialog's running search.
  std::optional<SearchRun> search;
  // The teams dialog's tmux back end, made when it first acts; when the dialog last reloaded.
  SharedPaneBackend teams_panes;
  std::uint64_t teams_registry_version = 0;
  std::chrono::steady_clock::time_point teams_reloaded;
  // The registry's change count and the number of launches the agents' progress was last
  // computed for: recomputed only when either moved.
  std::optional<std::pair<std::uint64_t, std::size_t>> agent_usage_seen;
  // The images of the prompt being submitted, for the turn it starts.
  std::vector<protocol::StoredPastedContent> submit_images;
  // Reviewer tasks of the ultraplan run whose verdicts were taken in.
  std::set<std::string> ingested_reviewer_tasks{};
  // The notifications due when the running turn started (it carries them), and the registry's
  // change count the waiting ones were last read at.
  std::set<std::string> notices_carried{};
  std::optional<std::uint64_t> notices_seen{};
  TeammateQueueWatch teammate_queue{};
  // Shift+Enter on the Agent View's dispatch line, or Enter on a job, before the engine is wired:
  // both need the session (to start the turn here, or to open the job's in it), so the action
  // waits for it rather than losing what was typed or failing.
  std::optional<agent_view::Action> early_session_action{};
  // The skill registry's stamp when its skills were last merged into the slash picker.
  std::optional<std::uint64_t> skill_generation{};
  // Alt+O presses before the engine is wired: the switch lives in the session, so each press
  // waits for it and is then carried out in order, rather than being lost.
  std::size_t early_fast_toggles = 0;
  // Ctrl+B pressed while a sub-agent call ran whose agent was not yet a task: it goes to the
  // background once it is one, or the request lapses when the call ends.
  bool background_key_waiting = false;
  // The user's own shell command (a prompt in bash mode) while it runs: prompts wait for it as
  // they wait for a turn, and Esc stops it.
  std::optional<ShellCommandRun> shell_run{};
};

bool turn_running(const LoopState& s) { return s.active_prompt.has_value(); }

// A turn or the user's own shell command runs: the composer's keys act as during a turn.
bool busy(const LoopState& s) { return turn_running(s) || s.shell_run.has_value(); }

// The stopped turn a new one has to wait for, while it still runs in the engine.
std::optional<async::InterruptSignal> turn_to_wait_for(LoopState& s) {
  if (s.stopped_turn_finished && s.stopped_turn_finished->is_raised()) s.stopped_turn_finished.reset();
  return s.stopped_turn_finished;
}

// `typed`: the composer the prompt was sent from, which an interrupt before any answer restores;
// without it the prompt came from the waiting list and goes back there.
// `model_text`: what the model is sent in place of `text`, which is what the transcript shows
// (a goal's prompt).
void follow_put_in_front(LoopState& s);

// `tool_policy`: the turn's tool policy (an ultraplan run's own prompts); every other prompt
// passes the run's hook, which holds it to the run's policy while the run plans.
void start_prompt(LoopState& s, std::string text, std::optional<RestoreComposer> typed = std::nullopt,
                  std::optional<std::string> model_text = std::nullopt,
                  std::optional<session::TurnToolPolicy> tool_policy = std::nullopt) {
  // A turn takes its places in the transcript as it is now: what was put in front of it before is
  // followed first, by what kept a place from before.
  follow_put_in_front(s);
  update::settle_withdrawn_prompt(s.app, s.session->updates);
  s.notices_carried = due_notice_tasks(s.session->task_registry.get());
  s.notices_seen.reset();
  // The ultrawork command is sent as it was built; the keyword in a plain prompt still passes the
  // ultraplan hook, which holds it to a planning run's policy.
  bool ultrawork_command = false;
  if (!model_text && !tool_policy) {
    if (auto ultrawork = ultrawork_for_text(text)) {
      ultrawork_command = input::classify_submission(text).route == input::SubmitRoute::Ultrawork;
      text = std::move(ultrawork->display);
      model_text = std::move(ultrawork->model_text);
      tool_policy = std::move(ultrawork->tool_policy);
    }
  }
  if (!ultrawork_command) {
    ultraplan_cmd::RunPrompt scoped{model_text.value_or(text), std::move(tool_policy), std::nullopt};
    ultraplan_cmd::scope_prompt(s.app, *s.session, text, scoped);
    if (model_text || scoped.model_text != text) model_text = std::move(scoped.model_text);
    tool_policy = std::move(scoped.tool_policy);
  }
  // Looked up again when the prompt starts, so a queued `/name` runs the skill loaded by then.
  // The commands the engine answers itself are never skill names.
  SkillCheck skill;
  if (!model_text && input::classify_submission(text).route == input::SubmitRoute::Prompt)
    skill = check_skill_invocation(s.session->skills.get(), text);
  std::string queued_text = typed ? std::string() : text;
  std::vector<protocol::StoredPastedContent> queued_images = typed ? std::vector<protocol::StoredPastedContent>{}
                                                                   : s.submit_images;
  TaskRuntime runtime =
      dispatch_prompt_turn(s.app, *s.session, s.in.runtime, std::move(text), std::move(skill.invocations),
                           turn_to_wait_for(s), std::move(model_text), std::exchange(s.submit_images, {}),
                           std::move(tool_policy));
  const TurnCommitMarks& marks = runtime.commit_marks;
  if (typed) {
    runtime.withdrawal =
        turn_origin_from_text(runtime.message_id, std::move(*typed), marks.before_prompt, marks.after_prompt);
  } else {
    std::string display = queued_text;
    runtime.withdrawal = turn_origin_from_prompt(runtime.message_id, std::move(queued_text), std::move(display),
                                                 marks.before_prompt, marks.after_prompt);
    std::get<RestoreQueued>(runtime.withdrawal->restore).images = std::move(queued_images);
  }
  s.active_prompt = std::move(runtime);
}

// The session's shared queue: prompts offered there are taken by the running turn between two
// model requests; one the turn does not take runs as the next turn.
session::SharedQueuedInput shared_queue(LoopState& s) {
  if (!s.session) return nullptr;
  return s.session->registry->queued_input(s.session->session_id);
}

// Withdraws what the user took back, and offers every prompt not yet offered while a turn runs.
void sync_shared_queue(LoopState& s) {
  App& app = s.app;
  app.queued_prompt_ids.resize(app.queued_prompts.size());
  app.queued_prompt_images.resize(app.queued_prompts.size());
  if (app.withdrawn_queued_ids.empty() && (!turn_running(s) || app.queued_prompts.empty())) return;
  session::SharedQueuedInput queue = shared_queue(s);
  if (!queue) return;
  for (const auto& id : app.withdrawn_queued_ids) queue->withdraw(id);
  app.withdrawn_queued_ids.clear();
  if (!turn_running(s) || app.queue_held) return;
  for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
    if (!app.queued_prompt_ids[i].empty()) continue;
    // An ultrawork prompt needs a turn of its own, with the workflow tools only.
    if (ultrawork_for_text(app.queued_prompts[i])) continue;
    std::string id = new_prompt_id(s.session->session_id);
    std::vector<protocol::acp::ContentBlock> blocks;
    blocks.push_back(protocol::acp::ContentBlock::text(app.queued_prompts[i]));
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
  session::SharedQueuedInput queue = shared_queue(s);
  while (!app.queued_prompts.empty()) {
    std::string text = std::move(app.queued_prompts.front());
    const std::string id = std::move(app.queued_prompt_ids.front());
    std::vector<protocol::StoredPastedContent> images = std::move(app.queued_prompt_images.front());
    app.queued_prompts.erase(app.queued_prompts.begin());
    app.queued_prompt_ids.erase(app.queued_prompt_ids.begin());
    app.queued_prompt_images.erase(app.queued_prompt_images.begin());
    if (id.empty() || !queue || queue->withdraw(id)) {
      s.submit_images = std::move(images);
      return text;
    }
    log::debug(kTarget, "tavik-cli: queued prompt was taken by the turn that just ended", {{"id", id}});
  }
  return std::nullopt;
}

// Opens the Remote Control dialog; the first opening connects the session when config.json names
// a Remote Control server (an unusable setting shows as the dialog's error).
void open_remote_control(LoopState& s) {
  const std::filesystem::path cwd(s.session ? s.session->cwd : s.app.cwd);
  s.app.bridge_dialog = input::remote_control_seed(cwd);
  if (s.app.remote_control_started) return;
  s.app.remote_control_started = true;
  auto settings = bridge::read_remote_control_settings(s.app.config_dir.empty() ? config::resolve_config_dir()
                                                                                 : s.app.config_dir);
  if (!settings) {
    s.app.bridge->set_runtime(bridge::failed_runtime(settings.error().message()));
    return;
  }
  if (!*settings) return;
  bridge::RegistrationRequest request{s.app.bridge_dialog->workspace_label, s.app.bridge_dialog->branch,
                                      s.session ? s.session->session_id : std::string()};
  bridge::start_remote_control(s.in.runtime, s.app.bridge, std::move(**settings), std::move(request));
}

// `/agents [name]` opens the agents dialog over the session's tools, the named agent selected.
void open_agents(LoopState& s, std::string_view text) {
  std::string_view rest = text::trim(text);
  rest.remove_prefix(std::min(rest.size(), std::string_view("/agents").size()));
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  rest = text::trim(rest);
  s.agent_generation.reset();
  s.app.agents_dialog =
      input::open_agents_dialog(s.session->working_dir, config::resolve_config_dir(), s.session->tool_names,
                                rest.empty() ? std::nullopt : std::optional<std::string>(rest), s.session->plugins);
}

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
      if (!external_editor::open_file(follow.path, s.in.terminal)) {
        input::report_editor_failure(*s.app.agents_dialog, follow.path);
      } else {
        // What the editor changed shows at once.
        input::reload_agents_dialog(*s.app.agents_dialog);
      }
      break;
    case input::AgentsFollowUp::Kind::None:
      break;
  }
}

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

// The text after a command's name ("/bg keep going" and "/bg:keep going" give "keep going");
// none when blank.
std::optional<std::string> command_argument(std::string_view text) {
  std::size_t end = text.find_first_not_of(' ');
  if (end != std::string_view::npos && text[end] == '/') ++end;
  end = text.find_first_of(" \t\n:", end);
  if (end == std::string_view::npos) return std::nullopt;
  if (text[end] == ':') ++end;
  std::string rest(text::trim(text.substr(end)));
  if (rest.empty()) return std::nullopt;
  return rest;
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
    app::push_system_message(s.app, protocol::SystemMessageLevel::Error,
                             "Failed to background running session: " + job.error().message());
    s.app.transcript_follow = true;
    return;
  }
  if (modal && modal->reply) {
    (void)route_question(*s.in.detached,
                         local_session::PermissionInbound{std::move(modal->request), std::move(*modal->reply)});
  }
  open_agent_view(s.app, s.session && s.session->task_registry ? s.session->task_registry.get() : nullptr);
  if (s.app.agent_view) s.app.agent_view->status_message = detached_status_text(*job);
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

void count_queued_prompt(App& app) {
  if (app.queued_prompt_total != std::numeric_limits<std::uint64_t>::max()) ++app.queued_prompt_total;
}

// Quitting and the help need no engine; everything else waits for it in the queue's preview.
void submit_before_engine(LoopState& s, std::string text, std::optional<HistoryRecord> typed,
                          std::optional<RestoreComposer> composer) {
  const input::SubmitRoute route = input::classify_submission(text).route;
  if (route == input::SubmitRoute::Quit) {
    s.exit = ViewSwitch::None;
    return;
  }
  if (route == input::SubmitRoute::Help) {
    app::set_help_shown(s.app, true);
    return;
  }
  s.app.queued_prompt_images.resize(s.app.queued_prompts.size());
  s.app.queued_prompts.push_back(text);
  s.app.queued_prompt_images.push_back(std::exchange(s.submit_images, {}));
  count_queued_prompt(s.app);
  s.early.push_back(EarlySubmission{std::move(text), std::move(typed), std::move(composer)});
}

void quit_command(LoopState& s) {
  // A session taken over from a job goes back to that job instead of ending with the terminal.
  if (s.app.attached_job) {
    background_session(s, std::nullopt);
    s.app.transcript_follow = true;
    return;
  }
  s.exit = ViewSwitch::None;
}

void new_session_command(LoopState& s) {
  // A shell command still running stores its rows in the session it started in.
  if (busy(s)) {
    app::push_system_message(s.app, protocol::SystemMessageLevel::Error,
                             "Cannot start a new session while a prompt is running.");
  } else {
    start_new_session(s.app, *s.session);
    s.app.attached_job.reset();
  }
  s.app.transcript_follow = true;
}

void resume_command(LoopState& s) {
  if (busy(s)) {
    app::push_system_message(s.app, protocol::SystemMessageLevel::Error,
                             "Cannot resume another session while a prompt is running.");
  } else {
    s.app.resume_dialog = input::load_resume_dialog(*s.session->registry, s.session->projects_dir, s.session->cwd,
                                                    s.session->session_id, s.in.clock.unix_ms());
  }
  s.app.transcript_follow = true;
}

void show_report(LoopState& s, std::string report) {
  app::push_system_message(s.app, protocol::SystemMessageLevel::Info, std::move(report));
  s.app.transcript_follow = true;
}

void skills_command(LoopState& s) {
  auto* registry = s.session->skills.get();
  show_report(s, skills_report(registry ? registry->list_skills() : std::vector<skills::SkillEntry>{}));
}

void memory_command(LoopState& s) {
  show_report(s, memory_report(instruction_files_for_project(s.session->working_dir)));
}

void mcp_command(LoopState& s) {
  const local_session::LocalEngineSession& session = *s.session;
  show_report(s, mcp_report(session.mcp_client != nullptr, mcp::load_server_configs(session.mcp_config),
                            resolve_system_prompt(session, s.in.runtime).mcp_tools));
}

void logout_command(LoopState& s) {
  if (Status st = config::logout_openai_oauth(); st) {
    app::push_system_message(s.app, protocol::SystemMessageLevel::Info, "Logged out from the current OAuth session.");
  } else {
    app::push_system_message(s.app, protocol::SystemMessageLevel::Error, "Failed to log out: " + st.error().message());
  }
  s.app.transcript_follow = true;
}

void onboarding_command(LoopState& s, const std::string& command) {
  if (const auto wizard = wizard_command(command)) {
    WizardContext ctx = wizard_context(s.app, s.session, s.in.runtime, s.in.terminal);
    open_wizard(ctx, *wizard);
  }
}

void update_command(LoopState& s, const std::string& text) {
  if (auto command = commands::parse_update_command(text)) handle_update_command(s.app, s.in.runtime, *command);
}

void background_command(LoopState& s, const std::string& text) {
  background_session(s, command_argument(text));
  s.app.transcript_follow = true;
}

void ultraplan_command(LoopState& s, std::string text, std::optional<RestoreComposer> composer) {
  auto run = ultraplan_cmd::run_ultraplan_command(s.app, *s.session, text, turn_running(s));
  if (!run) return;
  if (run->display) text = std::move(*run->display);
  start_prompt(s, std::move(text), std::move(composer), std::move(run->model_text), std::move(run->tool_policy));
}

// The commands the interface answers itself, without sending anything to the engine; false for
// the lines that go on towards a turn.
bool answered_by_interface(LoopState& s, const input::SubmitDecision& decision, std::string& text,
                           std::optional<RestoreComposer>& composer) {
  using R = input::SubmitRoute;
  switch (decision.route) {
    case R::Quit: quit_command(s); return true;
    case R::NewSession: new_session_command(s); return true;
    case R::Resume: resume_command(s); return true;
    case R::Help: app::set_help_shown(s.app, true); return true;
    case R::Agents: open_agents(s, text); return true;
    case R::AgentView: open_agent_view(s.app, s.session->task_registry.get()); return true;
    case R::Tasks: open_tasks_dialog(s.app, s.session, text); return true;
    case R::Stop: stop_attached_job(s.app, s.session); return true;
    case R::Model: run_model_command(s.app, *s.session, s.in.runtime, text); return true;
    case R::Skills: skills_command(s); return true;
    case R::Memory: memory_command(s); return true;
    case R::Mcp: mcp_command(s); return true;
    case R::Logout: logout_command(s); return true;
    case R::RemoteControl: open_remote_control(s); return true;
    case R::Onboarding: onboarding_command(s, decision.command); return true;
    case R::Update: update_command(s, text); return true;
    case R::Background: background_command(s, text); return true;
    case R::Ultraplan: ultraplan_command(s, std::move(text), std::move(composer)); return true;
    case R::Prompt:
    case R::NotAvailable:
    case R::Engine:
    case R::Local:
    case R::Ultrawork: return false;
  }
  return false;
}

// A prompt a local command gives to send to the engine.
struct LocalPrompt {
  std::string text;
  std::optional<std::string> model_text;
};

// A local command answers with a reply of its own, retries denied permissions as a turn, or
// gives a prompt to send; none when there is nothing left to send.
std::optional<LocalPrompt> run_local_line(LoopState& s, const std::string& command, const std::string& text) {
  CommandContext ctx{s.app, *s.session, s.in.runtime, turn_running(s)};
  CommandOutcome outcome = run_local_command(ctx, command, text);
  if (!outcome.replays.empty()) {
    if (turn_running(s)) {
      show_reply(s.app,
                 "Cannot retry permissions while a prompt is running. Please retry after the current turn finishes.",
                 true);
    } else {
      update::settle_withdrawn_prompt(s.app, s.session->updates);
      follow_put_in_front(s);
      s.active_prompt = dispatch_replay_turn(s.app, *s.session, s.in.runtime, std::move(outcome.replays),
                                             turn_to_wait_for(s));
    }
    return std::nullopt;
  }
  if (!outcome.prompt) return std::nullopt;
  return LocalPrompt{std::move(*outcome.prompt), std::move(outcome.model_text)};
}

void send_to_shown_agent(LoopState& s, const std::string& text) {
  local_session::LocalEngineSession& session = *s.session;
  const async::LoopHandle& runtime = s.in.runtime;
  auto continue_agent = [&session, &runtime](const std::string& id, std::string_view instruction) {
    return local_agent_continuation::continue_interrupted_agent(
        *session.task_registry, session.agent_spawner, runtime, id, instruction, /*in_background=*/false,
        session.model, session.working_dir.empty() ? std::filesystem::path(session.cwd) : session.working_dir,
        session.plugins);
  };
  send_to_attached_agent(s.app, *session.task_registry, text, s.submit_images, continue_agent);
}

bool skill_accepted(LoopState& s, const std::string& text) {
  const SkillCheck skill = check_skill_invocation(s.session->skills.get(), text);
  if (skill.accept) return true;
  app::push_system_message(s.app, protocol::SystemMessageLevel::Error, skill.refusal.value_or(""));
  s.app.transcript_follow = true;
  return false;
}

// Prompts and the commands the engine answers itself (/compact, /prune) go to the engine; they
// wait for the one a provider or model switch is building.
void send_to_engine(LoopState& s, std::string text, std::optional<RestoreComposer> composer,
                    std::optional<std::string> model_text) {
  if (turn_running(s) || s.shell_run || s.app.runtime_switch) {
    if (s.app.queued_prompts.empty()) s.app.queue_held = false;
    s.app.queued_prompt_images.resize(s.app.queued_prompts.size());
    s.app.queued_prompts.push_back(std::move(text));
    s.app.queued_prompt_images.push_back(std::exchange(s.submit_images, {}));
    count_queued_prompt(s.app);
    s.app.queued_prompt_ids.resize(s.app.queued_prompts.size());
    sync_shared_queue(s);
    return;
  }
  start_prompt(s, std::move(text), std::move(composer), std::move(model_text));
}

void submit(LoopState& s, std::string text, std::optional<HistoryRecord> typed = std::nullopt,
            std::optional<RestoreComposer> composer = std::nullopt) {
  if (!s.session) return submit_before_engine(s, std::move(text), std::move(typed), std::move(composer));
  const input::SubmitDecision decision = input::classify_submission(text);
  // A prompt that can never fit the window is refused before the engine condenses the history for
  // it or stores it; what was typed goes back to the composer.
  if (decision.route == input::SubmitRoute::Prompt) {
    if (auto refused = never_fitting_prompt(*s.session, text)) {
      if (composer) restore_prompt(s.app, PromptRestore{std::move(*composer)});
      app::push_system_message(s.app, protocol::SystemMessageLevel::Error, std::move(*refused));
      s.app.transcript_follow = true;
      return;
    }
  }
  if (typed) record_prompt(s.app, s.app.config_dir, s.session->session_id, std::move(*typed), s.in.clock.unix_ms());
  if (answered_by_interface(s, decision, text, composer)) return;
  std::optional<std::string> model_text;
  if (decision.route == input::SubmitRoute::Local) {
    auto prompt = run_local_line(s, decision.command, text);
    if (!prompt) return;
    text = std::move(prompt->text);
    model_text = std::move(prompt->model_text);
  }
  if (decision.route == input::SubmitRoute::NotAvailable)
    return show_report(s, input::not_available_text(decision.command));
  if (decision.route == input::SubmitRoute::Prompt) {
    // While an agent's conversation is shown, a prompt goes to that agent.
    if (s.app.attached_agent && s.session->task_registry) return send_to_shown_agent(s, text);
    if (!skill_accepted(s, text)) return;
  }
  send_to_engine(s, std::move(text), std::move(composer), std::move(model_text));
}

// What was queued behind an interrupted turn stays on screen, held: it is withdrawn from the
// session's queue so the cancelled turn cannot take it, and offered afresh once the hold is
// lifted. One the turn already took went with that turn and leaves the list.
void hold_queued_prompts(LoopState& s) {
  App& app = s.app;
  app.queued_prompt_ids.resize(app.queued_prompts.size());
  app.queued_prompt_images.resize(app.queued_prompts.size());
  session::SharedQueuedInput queue = shared_queue(s);
  std::vector<std::string> kept;
  std::vector<std::vector<protocol::StoredPastedContent>> kept_images;
  for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
    const std::string& id = app.queued_prompt_ids[i];
    if (id.empty() || !queue || queue->withdraw(id)) {
      kept.push_back(std::move(app.queued_prompts[i]));
      kept_images.push_back(std::move(app.queued_prompt_images[i]));
    }
  }
  app.queued_prompts = std::move(kept);
  app.queued_prompt_images = std::move(kept_images);
  app.queued_prompt_ids.assign(app.queued_prompts.size(), std::string());
  app.queue_held = !app.queued_prompts.empty();
}

// Esc (or Ctrl+C) during a turn: the turn is withdrawn or cancelled (interrupt_flow.hpp), and the
// prompts queued behind it are held.
// `hooks_may_veto`: a single Esc, which a Stop hook may refuse; a double Esc and Ctrl+C stop the
// turn without asking.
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
  if (!outcome.used) return;
  if (!outcome.stopped) {
    // The hook ran on this thread, so an Esc pressed while it ran is read only now: the window
    // for the second press starts when the refusal is known, or a slow hook would make a quick
    // double press count as two single ones.
    if (stop_hooks && s.app.last_esc_ms != 0) s.app.last_esc_ms = s.in.clock.unix_ms();
    return;
  }
  s.stopped_turn_finished = outcome.stopped->finished;
  // A withdrawn prompt made no change the history should hold on to.
  if (outcome.withdrawn && s.session && s.session->file_history) s.session->file_history->end_prompt();
  if (!outcome.withdrawn) app::push_system_message(s.app, protocol::SystemMessageLevel::Info, "Interrupted by user");
  hold_queued_prompts(s);
  sync_shared_queue(s);
  s.app.transcript_follow = true;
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
  log::info(
      "stream_dbg",
      response.cancelled ? "tui: permission Cancel -> sending None answer"
                         : "tui: permission Confirm -> sending answer",
      {{"call_id", modal.request.tool_call_id}, {"tool", modal.request.tool_name}, {"option", response.option_id}});
  bool sent = false;
  if (modal.reply) sent = modal.reply->send(Result<permissions::PermissionResponse>(std::move(response)));
  log::info("stream_dbg", "tui: permission answer sent", {{"send_ok", sent ? "true" : "false"}});
  // The call runs from the answer on: the time it waited for it is not its own.
  for (StreamSegment& segment : s.app.transcript.segments)
    if (auto* call = std::get_if<ToolSegment>(&segment); call && call->id == modal.request.tool_call_id)
      call->started_at_ms = app::now_ms();
  s.app.permission_modal.reset();
}

// Shift+Tab, in the composer and while a permission question waits alike.
void cycle_permission_mode(LoopState& s) { switch_permission_mode(s.app, turn_running(s)); }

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

// The resume dialog owns the keys while it is open: Enter switches to the chosen session, Ctrl+C
// puts its id on the clipboard, Esc closes.
void resume_dialog_key(LoopState& s, const term::KeyEvent& key) {
  const input::ResumeDialogOutcome outcome = input::handle_resume_key(*s.app.resume_dialog, key);
  switch (outcome.kind) {
    case input::ResumeDialogOutcome::Kind::Resume:
      s.app.resume_dialog.reset();
      resume_session(s.app, *s.session, outcome.session_id);
      break;
    case input::ResumeDialogOutcome::Kind::CopyId: {
      auto& console = s.in.terminal->console();
      Status st = console.write(clipboard_sequence(outcome.session_id));
      if (st) st = console.flush();
      if (!st) log::debug(kTarget, "tavik-cli: failed to copy the session id", {{"error", st.error().message()}});
      break;
    }
    case input::ResumeDialogOutcome::Kind::Close:
      s.app.resume_dialog.reset();
      break;
    case input::ResumeDialogOutcome::Kind::None:
      break;
  }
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
      if (s.session && !turn_running(s)) rewind_to(s.app, *s.session, outcome.index, outcome.choice, outcome.feedback);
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
      if (!s.session || turn_running(s)) {
        s.app.replace_goal_dialog.reset();
        return;
      }
      if (auto prompt = confirm_goal_replacement(s.app))
        start_prompt(s, std::move(prompt->display), std::nullopt, std::move(prompt->model_text));
      return;
  }
}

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
    if (s.app.queued_prompts.empty()) s.app.queue_held = false;
    s.app.queued_prompt_images.resize(s.app.queued_prompts.size());
    s.app.queued_prompts.push_back(std::move(*adopted->follow_up));
    s.app.queued_prompt_images.push_back(std::move(adopted->follow_up_images));
    count_queued_prompt(s.app);
    sync_shared_queue(s);
  }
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
  if ((dispatches_here || action.kind == agent_view::Action::Kind::AttachJob) && !s.session && s.in.take_session) {
    // One waits at a time: a second would open a second session over the first's.
    const bool first = !s.early_session_action;
    if (s.app.agent_view)
      s.app.agent_view->status_message = !first ? "a job is already waiting for the session to start"
                                         : dispatches_here
                                             ? "the session is still starting; the job starts when it is ready"
                                             : "the session is still starting; " + action.job_id +
                                                   " opens when it is ready";
    if (first) s.early_session_action = std::move(action);
    return;
  }
  if (dispatches_here) {
    if (auto started = dispatch_attached(s.app, s.session, action, turn_running(s))) {
      // An interrupt before any answer gives the prompt back in the composer, as for a typed one.
      const std::size_t cursor = started->prompt.size();
      s.submit_images = std::move(started->images);
      start_prompt(s, started->prompt, RestoreComposer{started->prompt, {}, cursor});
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
  // Leaving with Ctrl+C twice keeps what the session holds: it goes on as a background job, and the
  // view opens again over the fresh session, naming that job.
  if (action.kind == agent_view::Action::Kind::Exit && s.session &&
      (!s.app.transcript.entries.empty() || turn_running(s))) {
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
// empty one just shows the Agent View). The teams dialog and the Agent View keep their keys.
bool backgrounds_session(const LoopState& s, const term::KeyEvent& key) {
  return s.session && s.in.detached && key.is_press_or_repeat() && key.code == term::KeyCode::Char &&
         (key.ch == U'z' || key.ch == U'Z') && key.has(term::mods::kControl) && s.app.composer.text.empty() &&
         !s.app.agent_view && !s.app.teams_dialog;
}

// Left twice within 400 ms on an empty composer opens the Agent View; the first press is
// recorded (the footer says "press ← again for agents view") and moves on as any Left does.
// Any other press or repeat forgets it; a release leaves it. A dialog that is open keeps its
// arrows to itself.
bool double_left_opens_agent_view(LoopState& s, const term::KeyEvent& key) {
  if (key.kind == term::KeyKind::Release) return false;
  const bool candidate = key.kind == term::KeyKind::Press && key.code == term::KeyCode::Left && key.modifiers == 0 &&
                         s.app.composer.text.empty() && !s.app.onboarding && !s.app.overlay_open();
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
      open_agent_view(s.app, s.session && s.session->task_registry ? s.session->task_registry.get() : nullptr);
      return true;
    }
  }
  s.app.last_left_press = now;
  return false;
}

// Another job that still holds this session is left alone (the Agent View opens over it), as is a
// session with nothing to keep. A foreground task of the coordinator would be cut off from the
// turn that waits for it, so its count is shown instead of detaching.
void background_running_session(LoopState& s) {
  const std::string& session_id = s.session->session_id;
  const coordinator::TaskRegistry* tasks = s.session->task_registry.get();
  bool held_elsewhere = false;
  if (auto jobs = background::list_jobs(config::resolve_config_dir())) {
    for (const auto& job : *jobs) {
      held_elsewhere = held_elsewhere || (job.session_id == session_id && job.status != background::JobStatus::Stopped &&
                                          (!s.app.attached_job || job.job_id != *s.app.attached_job));
    }
  }
  const bool something_to_keep = !s.app.transcript.entries.empty() || turn_running(s);
  if (!held_elsewhere && something_to_keep) {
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
    app::push_system_message(s.app, protocol::SystemMessageLevel::Error,
                             "Cannot open agents \u2014 " + std::to_string(foreground) +
                                 " background task(s) running. Use /bg to background explicitly.");
    s.app.transcript_follow = true;
    return;
  }
  background::ensure_supervisor_for_client();
  open_agent_view(s.app, tasks);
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
  // A teammate of this session has no pane of its own: its conversation takes the main one's place.
  if (*teams_key == input::TeamsKey::Enter && s.app.teams_dialog->detail) {
    const input::TeamsDialogMember* member = s.app.teams_dialog->selected_member();
    if (member && input::shows_conversation(*s.app.teams_dialog, *member)) {
      if (attach_agent_transcript(s.app, *s.session->task_registry, member->key)) s.app.teams_dialog.reset();
      return;
    }
  }
  if (!s.teams_panes) s.teams_panes = process_pane_backend(s.in.runtime);
  if (apply_teams_key(*s.app.teams_dialog, *teams_key, *s.session->task_registry, s.teams_panes.get()) ==
      TeamsOutcome::Close) {
    s.app.teams_dialog.reset();
  }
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
  if (s.app.teams_dialog && !refresh_teams_dialog(*s.app.teams_dialog, snapshots)) s.app.teams_dialog.reset();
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
  } else {
    return;
  }
  s.app.transcript_follow = true;
}

// Ctrl+G: the composer's text is edited in the user's editor, which has the terminal until it
// exits; its text then replaces the composer's, cursor at the end. A failed editor changes
// nothing and says why.
void edit_composer_in_editor(LoopState& s) {
  Result<std::string> edited = external_editor::edit_in_terminal(s.app.composer.text, *s.in.terminal);
  if (!edited) {
    app::push_system_message(s.app, protocol::SystemMessageLevel::Error, edited.error().message());
    s.app.transcript_follow = true;
    return;
  }
  // Taken as one edit, so Ctrl+Z brings the text from before the editor back. Paste chips the
  // editor left in place still stand for their pastes.
  input::TextEdit edit;
  edit.before_text = s.app.composer.text;
  edit.before_cursor = s.app.composer.cursor;
  edit.after_text = std::move(edited).value();
  edit.after_cursor = edit.after_text.size();
  input::apply_text_edit(s.app.composer, edit);
  s.app.transcript_follow = true;
}

void drain_permission_inbound(LoopState& s);
void track_prompt_lifecycle(LoopState& s);

// Ctrl+O in the inline interface: the transcript pager on the alternate screen. The turn and its
// questions go on being followed behind it; a question that opens closes it, so nobody pages
// while the model waits for an answer.
void open_transcript_pager(LoopState& s) {
  ensure_whole_transcript(s.app);
  follow_put_in_front(s);
  InlinePager pager = open_inline_pager(s.app.transcript);
  PagerHost host;
  host.console = &s.in.terminal->console();
  host.styles = &s.app.styles;
  host.options = [&s] { return transcript_render_options(s.app); };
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

// The views that cover the whole screen, and the keys that leave the session's screen for them.
bool screen_takes_key(LoopState& s, const term::KeyEvent& key) {
  if (s.app.onboarding && !s.app.permission_modal) {
    WizardContext ctx = wizard_context(s.app, s.session, s.in.runtime, s.in.terminal);
    wizard_key(ctx, key);
    return true;
  }
  if (backgrounds_session(s, key)) {
    background_running_session(s);
    return true;
  }
  if (s.app.agent_view && !s.app.permission_modal) {
    agent_view_key(s, key);
    return true;
  }
  return !s.app.permission_modal && !s.app.teams_dialog && double_left_opens_agent_view(s, key);
}

void context_dialog_key(LoopState& s, const term::KeyEvent& key) {
  input::ContextDialog& dialog = *s.app.context_dialog;
  if (input::handle_context_key(dialog, key, dialog.viewport_height.value_or(input::kContextDialogDefaultPage)))
    s.app.context_dialog.reset();
}

void tasks_key(LoopState& s, const term::KeyEvent& key) { tasks_dialog_key(s.app, s.session, key); }

void search_key(LoopState& s, const term::KeyEvent& key) {
  const std::filesystem::path cwd(s.session ? s.session->cwd : s.app.cwd);
  search_dialog_key(s.app, key, cwd, s.in.clock.steady(), s.in.terminal->terminal().last_known_area().width);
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

// When several are open, the first in this list takes the key. The help overlay lets through
// the keys it has no use for, and gives way to the resume and agents dialogs.
constexpr DialogKeys kDialogKeys[] = {
    {[](const App& a) { return a.replace_goal_dialog.has_value(); }, takes_every_key<replace_goal_key>},
    {[](const App& a) { return a.settings_dialog.has_value(); }, takes_every_key<settings_dialog_key>},
    {[](const App& a) { return a.context_dialog.has_value(); }, takes_every_key<context_dialog_key>},
    {[](const App& a) { return a.rewind_dialog.has_value(); }, takes_every_key<rewind_dialog_key>},
    {[](const App& a) { return a.teams_dialog.has_value(); }, takes_every_key<teams_dialog_key>},
    {[](const App& a) { return a.tasks_dialog.has_value(); }, takes_every_key<tasks_key>},
    {[](const App& a) { return a.search_dialog_open(); }, takes_every_key<search_key>},
    {[](const App& a) { return a.bridge_dialog.has_value(); }, takes_every_key<bridge_dialog_key>},
    {[](const App& a) { return a.help_overlay && !a.resume_dialog && !a.agents_dialog; }, help_overlay_key},
    {[](const App& a) { return a.resume_dialog.has_value(); }, takes_every_key<resume_dialog_key>},
    {[](const App& a) { return a.agents_dialog.has_value(); }, takes_every_key<agents_dialog_key>},
};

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
    // A call too long for the modal scrolls in it first: what is approved is read before the
    // transcript behind it.
    const term::Rect area = s.in.terminal->terminal().last_known_area();
    if (!input::scroll_modal_body_by_key(s.app.permission_modal->view, outcome.scroll, area.width, area.height))
      scroll_transcript(s, scroll_action(outcome.scroll));
  } else if (outcome.kind == input::ModalOutcome::Kind::CyclePermissionMode) {
    cycle_permission_mode(s);
  } else if (outcome.ends_request()) {
    answer_permission(s, outcome);
  }
}

bool escape_takes_key(LoopState& s, const term::KeyEvent& key) {
  // Esc while an agent's conversation is shown goes back to the main session.
  if (s.app.attached_agent && key.code == term::KeyCode::Esc && key.is_press_or_repeat() && !s.app.slash_picker &&
      !s.app.mention_picker && !s.app.footer_focus) {
    detach_agent_transcript(s.app, s.session ? s.session->task_registry.get() : nullptr);
    return true;
  }
  // Esc first puts away a held update notice (for good), then lets go of a mouse selection; only
  // the next one stops a running turn.
  if (key.code == term::KeyCode::Esc && key.is_press_or_repeat() && !s.app.footer_focus && !s.app.slash_picker &&
      !s.app.mention_picker && !s.paste.collecting() && dismiss_update_notice(s.app, s.in.clock.unix_ms()))
    return true;
  if (key.code == term::KeyCode::Esc && key.is_press_or_repeat() && s.in.draw_memory.selection.has_range()) {
    s.in.draw_memory.selection.clear();
    return true;
  }
  return false;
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

// Enter in bash mode: the command runs as the user's own. Before the session is there it waits in
// the queue as a prompt does; while a turn or another command runs it stays in the composer
// (nothing typed is lost) and the notice says why.
void submit_shell_command(LoopState& s, std::string text, HistoryRecord history, RestoreComposer typed) {
  const std::optional<std::string> command = shell_command_of(text);
  if (!command) return;
  if (!s.session) {
    s.app.queued_prompt_images.resize(s.app.queued_prompts.size());
    s.app.queued_prompts.push_back(text);
    s.app.queued_prompt_images.emplace_back();
    count_queued_prompt(s.app);
    s.early.push_back(EarlySubmission{std::move(text), std::move(history), std::move(typed), true});
    return;
  }
  if (busy(s)) {
    restore_prompt(s.app, PromptRestore{std::move(typed)});
    s.app.composer.mode = input::kBashMode;
    input::prompt_tips::upsert_notice(s.app.notices,
                                      {"shell", "The shell command runs once the current one ends (Esc stops it).", 0, 0});
    return;
  }
  record_prompt(s.app, s.app.config_dir, s.session->session_id, std::move(history), s.in.clock.unix_ms());
  s.shell_run = start_shell_command(s.app, *s.session, s.in.runtime, *command);
}

// The command ended: its rows are stored, and the prompts that waited for it go on.
void follow_shell_command(LoopState& s) {
  if (!s.shell_run || !s.session) return;
  if (!poll_shell_command(s.app, *s.session, *s.shell_run)) return;
  s.shell_run.reset();
  if (turn_running(s) || s.app.queue_held || s.app.runtime_switch) return;
  if (auto next = take_next_queued(s)) {
    start_prompt(s, std::move(*next));
    sync_shared_queue(s);
  }
}

void submit_composer(LoopState& s, KeyAction& action) {
  if (action.shell) {
    std::string shown = action.typed.starts_with('!') ? action.typed : "!" + action.typed;
    return submit_shell_command(s, std::move(action.text), HistoryRecord{std::move(shown), action.typed_pasted},
                                RestoreComposer{std::move(action.typed), std::move(action.typed_pasted), action.typed_cursor});
  }
  RestoreComposer composer{action.typed, action.typed_pasted, action.typed_cursor};
  // Images go with the prompt wherever it goes: to the turn it starts, to the queue of a running
  // turn or of the engine still starting, or to the agent shown.
  s.submit_images = std::move(action.images);
  submit(s, std::move(action.text), HistoryRecord{std::move(action.typed), std::move(action.typed_pasted)},
         std::move(composer));
  s.submit_images.clear();  // a command took the line: its images go nowhere
}

void idle_escape(LoopState& s, coordinator::TaskRegistry* registry) {
  if (escape_with_nothing_running(s.app, registry, s.in.clock.unix_ms()) == IdleEscape::OpenRewind && s.session) {
    CommandContext ctx{s.app, *s.session, s.in.runtime, turn_running(s)};
    run_local_command(ctx, "rewind", "/rewind");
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
  if (s.session) {
    toggle_fast_mode(s.app, *s.session);
  } else if (s.in.take_session) {
    ++s.early_fast_toggles;
  }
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
        stop_shell_command(*s.shell_run);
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
    case A::OpenExternalEditor: edit_composer_in_editor(s); break;
    case A::OpenTranscriptPager: open_transcript_pager(s); break;
    case A::FooterMove: handle_footer_key(s.app, registry, action.footer_key); break;
    case A::FooterActivate: activate_footer_focus(s.app, registry, !turn_running(s)); break;
    case A::BackgroundTasks: background_key(s); break;
    case A::ToggleFastMode: fast_mode_key(s); break;
    case A::None: break;
  }
}

void composer_key(LoopState& s, const term::KeyEvent& key) {
  coordinator::TaskRegistry* registry = s.session ? s.session->task_registry.get() : nullptr;
  // Agents that ended since the last key take their footer segments, and a focus on them, along.
  refresh_footer_focus(s.app, registry);
  KeyAction action = handle_composer_key(s.app, key, busy(s), s.in.clock.unix_ms());
  sync_shared_queue(s);
  run_key_action(s, action, registry);
}

// A key goes to the first that takes it: a view over the whole screen, a dialog, the permission
// question, Esc's own uses, an open list, a paste being collected, and last the composer.
void dispatch_key(LoopState& s, const term::KeyEvent& key) {
  if (screen_takes_key(s, key)) return;
  if (dialog_takes_key(s, key)) return;
  if (s.app.permission_modal) return permission_modal_key(s, key);
  if (escape_takes_key(s, key)) return;
  if (list_takes_key(s, key)) return;
  if (paste_takes_key(s, key)) return;
  composer_key(s, key);
}

// The wheel scrolls the transcript (or moves the resume dialog's choice); the left button selects
// transcript rows, copied when it is released.
void dispatch_mouse(LoopState& s, const term::MouseEvent& event) {
  using term::MouseKind;
  if (s.app.onboarding && !s.app.permission_modal) return;  // the wizard is answered with keys only
  if (s.app.agent_view) {
    agent_view::AgentView& view = *s.app.agent_view;
    // Only what happens over the view is its business (a click beside it selects nothing).
    if (!view.view_area || !view.view_area->contains(term::Position{event.column, event.row})) return;
    if (event.kind == MouseKind::ScrollDown) agent_view::select_next_row(view);
    if (event.kind == MouseKind::ScrollUp) agent_view::select_previous_row(view);
    if (event.kind == MouseKind::Down && event.button == term::MouseButton::Left && !s.app.permission_modal) {
      run_agent_view_action(s, agent_view::click_row(view, event.column, event.row));
    }
    return;
  }
  if (s.app.resume_dialog) {
    if (event.kind == MouseKind::ScrollDown || event.kind == MouseKind::ScrollUp) {
      resume_dialog_key(
          s, term::KeyEvent::key(event.kind == MouseKind::ScrollDown ? term::KeyCode::Down : term::KeyCode::Up));
    }
    return;
  }
  if (s.app.tasks_dialog) {
    if (event.kind == MouseKind::ScrollDown || event.kind == MouseKind::ScrollUp) {
      tasks_dialog_key(s.app, s.session,
                       term::KeyEvent::key(event.kind == MouseKind::ScrollDown ? term::KeyCode::Down : term::KeyCode::Up));
    }
    return;
  }
  if (s.app.agents_dialog) {
    if (event.kind == MouseKind::ScrollDown || event.kind == MouseKind::ScrollUp) {
      agents_dialog_key(
          s, term::KeyEvent::key(event.kind == MouseKind::ScrollDown ? term::KeyCode::Down : term::KeyCode::Up));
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

// A finished selection goes to the system clipboard through the terminal (OSC 52).
void copy_selection(LoopState& s) {
  auto copied = std::exchange(s.in.draw_memory.copied, std::nullopt);
  if (!copied) return;
  auto& console = s.in.terminal->console();
  Status st = console.write(clipboard_sequence(*copied));
  if (st) st = console.flush();
  if (!st) log::debug(kTarget, "tavik-cli: failed to copy the selection", {{"error", st.error().message()}});
}

void dispatch_event_now(LoopState& s, term::Event event);

// What an event's handling put in front of the transcript is followed before anything else reads
// a place in it.
void dispatch_event(LoopState& s, term::Event event) {
  follow_put_in_front(s);
  dispatch_event_now(s, std::move(event));
  follow_put_in_front(s);
}

void dispatch_event_now(LoopState& s, term::Event event) {
  if (auto* key = std::get_if<term::KeyEvent>(&event)) {
    if (key->kind != term::KeyKind::Release) s.app.last_activity_ms = s.in.clock.unix_ms();
    dispatch_key(s, *key);
  } else if (auto* mouse = std::get_if<term::MouseEvent>(&event)) {
    s.app.last_activity_ms = s.in.clock.unix_ms();
    dispatch_mouse(s, *mouse);
  } else if (auto* paste = std::get_if<term::PasteEvent>(&event)) {
    if (s.app.onboarding && !s.app.permission_modal) {
      WizardContext ctx = wizard_context(s.app, s.session, s.in.runtime, s.in.terminal);
      wizard_paste(ctx, paste->text);
      return;
    }
    if (s.app.agent_view && !s.app.permission_modal) {
      // A pasted path of an image file is the image, as in the composer.
      if (auto image = input::load_image_file(paste->text)) {
        paste_image_into_agent_view(*s.app.agent_view, std::move(*image));
      } else {
        agent_view::insert_text_at_cursor(*s.app.agent_view, paste->text);
      }
      return;
    }
    if (auto st = s.paste.on_paste(s.app.composer, std::move(paste->text), s.app.overlay_open()); !st)
      s.error = st.error();
  }
}

// Session updates first, so every update sent before a permission question is shown before its
// modal opens; then at most one new question when none is open.
void drain_permission_inbound(LoopState& s) {
  if (!s.session) return;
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
  if (s.app.permission_modal) return;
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
  ultraplan_cmd::add_handoff_options(s.app, modal.view);
  s.app.permission_modal = std::move(modal);
  s.app.transcript_follow = true;
}

// An approved ultraplan's hand-off runs as the next turn, under its execution policy.
void start_ultraplan_handoff(LoopState& s) {
  auto prompt = ultraplan_cmd::take_handoff_prompt(s.app, *s.session);
  if (!prompt) return;
  session::TurnToolPolicy policy = ultraplan_cmd::turn_policy(prompt->policy);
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
  update::drain_pending_updates(s.app, s.session->updates);
  TaskRuntime finished = std::move(*s.active_prompt);
  s.active_prompt.reset();
  finalize_turn(s.app, finished, *ended);
  if (s.session->file_history) s.session->file_history->end_prompt();
  if (failed_for_authorization(*ended)) {
    WizardContext ctx = wizard_context(s.app, s.session, s.in.runtime, s.in.terminal);
    open_wizard(ctx, WizardCommand::AuthFailure);
  }
  if (s.app.ultraplan_handoff) {
    start_ultraplan_handoff(s);
    return;
  }
  if (s.app.queue_held) return;
  if (s.app.runtime_switch && !s.app.queued_prompts.empty()) return;  // they wait for the new engine
  if (auto next = take_next_queued(s)) {
    start_prompt(s, std::move(*next));
    sync_shared_queue(s);
    return;
  }
  // A turn that ran to its end (not stopped, not failed) is where a persistent goal is audited.
  const auto* reason = ended->outcome ? std::get_if<session::TurnStopReason>(&ended->outcome->value) : nullptr;
  if (reason && *reason != session::TurnStopReason::Cancelled) start_goal_audit(s.app, *s.session, s.in.runtime);
}

// A provider or model switch that ended lets the prompts that waited for it go, in their order.
void follow_runtime_switch(LoopState& s) {
  if (!s.session || !poll_runtime_switch(s.app, *s.session)) return;
  if (s.active_prompt || s.app.queue_held) return;
  if (auto next = take_next_queued(s)) {
    start_prompt(s, std::move(*next));
    sync_shared_queue(s);
  }
}

// The goal audit's verdict, once idle: a continuation runs as the fresh session's first turn.
void continue_goal(LoopState& s) {
  if (s.active_prompt || !s.session || s.app.runtime_switch) return;
  if (auto prompt = poll_goal_audit(s.app, *s.session))
    start_prompt(s, std::move(prompt->display), std::nullopt, std::move(prompt->model_text));
}

// While idle, channel messages the MCP servers pushed and the teammates' messages to the lead
// are collected and, when no typed prompt waits, sent as a turn of their own; so are the
// notifications of background agents that ended and the questions background workers escalate.
// The teammates' messages were shown as their rows when read, so a resumed session shows the
// turn that carried them again.
void deliver_channel_messages(LoopState& s) {
  if (s.active_prompt || !s.session || s.app.runtime_switch) return;
  collect_channel_messages(s.app, s.session->mcp_client.get());
  if (const auto team = tasks::current_team_name()) drain_lead_inbox(s.app, *team, s.in.clock.unix_ms());
  const bool from_teammates = !s.app.pending_teammate_messages.empty();
  auto text = take_channel_delivery(s.app);
  const bool shown_when_resumed = text && from_teammates;
  if (!text) {
    text = take_background_notices(s.app, s.session->task_registry.get(), s.session->escalations.get(), s.sent_notices);
  }
  if (!text) return;
  update::settle_withdrawn_prompt(s.app, s.session->updates);
  follow_put_in_front(s);
  s.active_prompt = dispatch_delivery_turn(s.app, *s.session, s.in.runtime, std::move(*text), turn_to_wait_for(s),
                                           shown_when_resumed);
}

// While idle, a prompt the cron scheduler fired runs as a turn of its own, as if typed; prompts it
// fires during a turn are taken by that turn. A prompt the user queued goes first.
void deliver_ultraplan_handoff(LoopState& s) {
  if (s.active_prompt || !s.session || s.app.permission_modal || !s.app.ultraplan_handoff || s.app.runtime_switch)
    return;
  start_ultraplan_handoff(s);
}

void deliver_scheduled_prompts(LoopState& s) {
  if (s.active_prompt || !s.session || s.app.permission_modal || !s.app.queued_prompts.empty() || s.app.runtime_switch)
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
// the queue shown above the composer.
void refresh_queued_notices(LoopState& s) {
  refresh_teammate_queue(s.app, s.teammate_queue, s.session ? lead_inbox() : std::nullopt, turn_running(s));
  if (!turn_running(s) || !s.session || !s.session->task_registry) {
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

// Until the engine is wired, each pass asks whether it is there yet; once it is, what was
// submitted meanwhile runs in the order it was typed. A wiring failure ends the loop with it.
void attach_engine_session(LoopState& s) {
  if (s.session || !s.in.take_session) return;
  Result<local_session::LocalEngineSession*> taken = s.in.take_session();
  if (!taken) {
    s.error = std::move(taken).error();
    return;
  }
  if (*taken == nullptr) return;
  s.session = *taken;
  // Read again: another instance may have completed onboarding since this one started.
  if (std::exchange(s.app.first_run_wizard_due, false) && !config::read_onboarding_completed(s.app.config_dir)) {
    WizardContext ctx = wizard_context(s.app, s.session, s.in.runtime, s.in.terminal);
    open_wizard(ctx, WizardCommand::FirstRun);
    log::info(kTarget, "tavik: first run detected, showing onboarding");
  }
  // A run the session left unfinished is taken up again (its prompts scoped, its panel shown).
  ultraplan_cmd::restore_session_run(s.app, *s.session);
  // Before the prompts that waited too: a switch pressed at start-up is meant for them.
  for (std::size_t n = std::exchange(s.early_fast_toggles, 0); n > 0; --n) toggle_fast_mode(s.app, *s.session);
  // The waiting list on screen decides: a prompt taken back for editing meanwhile is not sent.
  std::vector<std::string> waiting = std::move(s.app.queued_prompts);
  std::vector<std::vector<protocol::StoredPastedContent>> images = std::move(s.app.queued_prompt_images);
  images.resize(waiting.size());
  s.app.queued_prompts.clear();
  s.app.queued_prompt_ids.clear();
  s.app.queued_prompt_images.clear();
  std::vector<EarlySubmission> early = std::move(s.early);
  s.early.clear();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    std::string& text = waiting[i];
    std::optional<HistoryRecord> typed;
    std::optional<RestoreComposer> composer;
    auto it = std::find_if(early.begin(), early.end(), [&](const EarlySubmission& e) { return e.text == text; });
    if (it != early.end() && it->shell) {
      EarlySubmission line = std::move(*it);
      early.erase(it);
      submit_shell_command(s, std::move(line.text), std::move(*line.typed), std::move(*line.composer));
      continue;
    }
    if (it != early.end()) {
      typed = std::move(it->typed);
      composer = std::move(it->composer);
      early.erase(it);
    }
    s.submit_images = std::move(images[i]);
    submit(s, std::move(text), std::move(typed), std::move(composer));
    s.submit_images.clear();  // a command took the line: its images go nowhere
    if (s.exit || s.error) return;
  }
  if (auto waiting = std::exchange(s.early_session_action, std::nullopt); waiting && s.app.agent_view)
    run_agent_view_action(s, std::move(*waiting));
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

bool draw_frame_now(LoopState& s, bool show_bottom_first);

// One frame, shown at once by terminals that support synchronized output (decided afresh each
// frame, so a change of the environment takes effect on the next one).
bool draw_shown_frame(LoopState& s, bool show_bottom_first) {
  auto& terminal = s.in.terminal->terminal();
  const bool sync = screen::terminal_output::synchronized_output_enabled(screen::terminal_output::process_environment);
  if (sync) (void)terminal.begin_synchronized_update();
  update_title(s);
  const bool ok = draw_frame_now(s, show_bottom_first);
  if (sync) (void)terminal.end_synchronized_update();
  if (ok) copy_selection(s);
  return ok;
}

// A frame that showed the bottom of a long transcript before measuring what lies above it (the
// first after a resumed conversation is replayed) is followed at once by one that measures it
// all: the user sees the end early, and no input meets a short scroll height. A frame that came
// within a screen of the top of a resumed conversation's end (an end shorter than the screen, a
// view moved there) is drawn again with the rows above it.
bool draw(LoopState& s) {
  follow_put_in_front(s);
  bool ok = draw_shown_frame(s, true);
  if (ok && s.in.draw_memory.scroll.content_height_deferred) ok = draw_shown_frame(s, false);
  if (ok && bring_in_rows_coming_into_view(s, std::nullopt)) ok = draw_shown_frame(s, false);
  return ok;
}

// The engine keeps the session's context figures with the session's record; a running turn
// counts as activity for the long-idle suggestion.
void refresh_frame_status(LoopState& s, std::uint64_t now_ms) {
  if (s.session && s.session->registry) s.app.context_usage = s.session->registry->context_usage(s.session->session_id);
  if (turn_running(s) || s.app.last_activity_ms == 0) s.app.last_activity_ms = now_ms;
  prepare_busy_status(s.app, turn_running(s), s.session ? s.session->retry_status.snapshot() : api::RetryStatus{},
                      now_ms);
}

bool draw_frame_now(LoopState& s, bool show_bottom_first) {
  auto& terminal = s.in.terminal->terminal();
  FrameInputs frame_inputs;
  frame_inputs.show_bottom_first = show_bottom_first;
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
      return false;
    }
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

}  // namespace

std::chrono::milliseconds poll_timeout(bool turn_running, bool live_segments) {
  if (turn_running || live_segments) return std::chrono::milliseconds(50);
  return std::chrono::milliseconds(250);
}

LoopExit run_event_loop(LoopInputs inputs) {
  ConsolePort port(inputs.terminal->console());
  input::PastePipeline paste(port, inputs.clock.steady);
  LoopState s{inputs,       *inputs.app,  inputs.session, paste, std::nullopt,
              std::nullopt, std::nullopt, std::nullopt,   {},    std::nullopt, {}, {}, std::nullopt, nullptr, 0, {}, std::nullopt, {}};
  paste.on_new_paste([&s] { snap_to_bottom(s.app, s.in.draw_memory, s.in.terminal->terminal().last_known_area()); });
  // The command line's prompt goes the way a typed one does, into the prompt history too, and an
  // Esc before it is answered puts it into the composer.
  if (inputs.initial_prompt) {
    std::string text = std::move(*inputs.initial_prompt);
    HistoryRecord typed{text, {}};
    RestoreComposer composer{text, {}, text.size()};
    submit(s, std::move(text), std::move(typed), std::move(composer));
  }
  attach_engine_session(s);
  while (!s.exit && !s.error) {
    if (!turn_running(s) && !paste.collecting()) {
      if (inputs.return_to_inline && !s.app.full_screen_view_open()) {
        s.exit = ViewSwitch::Inline;
        break;
      }
      if (inputs.inline_viewport && s.app.inline_mode && s.app.full_screen_view_open()) {
        s.exit = ViewSwitch::FullScreen;
        break;
      }
    }
    paste.idle_flush(s.app.composer);
    auto ready = paste.next_event(std::chrono::milliseconds(0));
    if (!ready) {
      s.error = ready.error();
      break;
    }
    if (*ready) {
      dispatch_event(s, std::move(**ready));
      continue;
    }
    attach_engine_session(s);
    if (s.exit || s.error) break;
    drain_permission_inbound(s);
    poll_agent_generation(s);
    if (s.app.agents_dialog) input::refresh_agents_dialog(*s.app.agents_dialog);
    track_prompt_lifecycle(s);
    follow_shell_command(s);
    follow_runtime_switch(s);
    continue_goal(s);
    poll_update_checks(s.app);
    recheck_supervisor_notice(s.app, s.in.runtime, s.in.clock.steady());
    poll_pending_reports(s.app);
    poll_rewind_previews(s.app);
    if (s.session) poll_run_tasks(s.app, s.session->task_registry.get());
    follow_teams(s);
    if (s.background_key_waiting)
      s.background_key_waiting = press_background_key(s.app, s.session) == BackgroundKey::Wait;
    if (s.session && s.session->skills) refresh_skill_commands(s.app, *s.session->skills, s.skill_generation);
    if (s.session && s.session->task_registry)
      ultraplan_cmd::ingest_completed_reviewers(s.app, *s.session, *s.session->task_registry, s.ingested_reviewer_tasks);
    deliver_ultraplan_handoff(s);
    deliver_channel_messages(s);
    deliver_scheduled_prompts(s);
    if (s.in.file_scan) drain_file_list(s.app, s.in.file_scan->receiver);
    step_global_search(s.app, s.search, s.session ? s.session->cwd : s.app.cwd, s.in.runtime, s.in.clock.steady());
    sync_quick_open(s.app, s.session ? s.session->cwd : s.app.cwd, s.in.clock.steady(),
                    s.in.terminal->terminal().last_known_area().width);
    refresh_agent_view(s.app, s.session && s.session->task_registry ? s.session->task_registry.get() : nullptr,
                       s.in.clock.unix_ms());
    refresh_tasks_dialog(s.app, s.session);
    if (s.session) ultraplan_cmd::sync_ultraplan_phase(s.app, *s.session);
    refresh_attached_agent(s.app, s.session ? s.session->task_registry.get() : nullptr);
    if (!sync_slash(s.app))
      sync_mention_picker(s.app, s.session ? s.session->cwd : s.app.cwd,
                          s.in.file_scan, s.in.runtime, s.seeded_prefixes,
                          s.in.clock.steady());
    refresh_agent_usage(s);
    refresh_queued_notices(s);
    // While a burst is collected nothing is drawn: the paste shows once, when it is delivered.
    if (!paste.collecting() && !draw(s)) break;
    auto waited = paste.next_event(paste.collecting()                 ? input::kBurstPoll
                                   : mention_refresh_pending(s.app) || s.app.global_search || s.app.quick_open ? kMentionRefreshPoll
                                   : s.session ? poll_timeout(turn_running(s), !s.app.transcript.segments.empty())
                                               : kWiringPoll);
    if (!waited) {
      s.error = waited.error();
      break;
    }
    if (*waited) dispatch_event(s, std::move(**waited));
  }
  if (inputs.inline_viewport && !s.error) {
    if (auto st = commit_finished_entries(inputs.terminal->terminal(), s.app, inputs.inline_commit); !st)
      s.error = st.error();
  }
  // A question still open loses its answer slot: the engine's wait ends as for a closed channel.
  s.app.permission_modal.reset();
  LoopExit exit;
  exit.error = std::move(s.error);
  exit.view = s.exit.value_or(ViewSwitch::None);
  exit.inline_commit = std::move(inputs.inline_commit);
  return exit;
}

}  // namespace tavik::tui::runner
