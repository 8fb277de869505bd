// A line sent to the session (from the composer, the command line, or the waiting list once the
// engine is there): the commands the interface answers itself, the local commands, and the
// prompts for the engine.

#include <algorithm>

#include "background/supervisor.hpp"
#include "commands/provider_command.hpp"
#include "platform/text/text.hpp"
#include "tui/runner/loop/loop_state.hpp"
#include "tui/runner/permissions_review.hpp"

namespace tavik::tui::runner {
namespace {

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

void quit_command(LoopState& s) {
  // A session taken over from a job goes back to that job instead of ending with the terminal.
  if (s.app.attached_job) {
    background_session(s, std::nullopt);
    s.app.transcript_follow = true;
    return;
  }
  log::info("tavik::tui::runner::submit", "Goodbye!");
  s.exit = ViewSwitch::None;
}

void new_session_command(LoopState& s) {
  // A shell command still running stores its rows in the session it started in.
  if (busy(s)) {
    app::push_shown_error(s.app, "Cannot start a new session while a prompt is running.");
  } else {
    start_new_session(s.app, *s.session, /*keep_previous=*/false, /*even_when_empty=*/false, /*banner=*/true);
  }
  s.app.transcript_follow = true;
}

void resume_command(LoopState& s) {
  if (busy(s)) {
    app::push_shown_error(s.app, "Cannot resume another session while a prompt is running.");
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
  show_notice(s.app, "skills", skills_report(registry ? registry->list_skills() : std::vector<skills::SkillEntry>{}));
}

void memory_command(LoopState& s) {
  show_notice(s.app, "memory", memory_report(instruction_files_for_project(s.session->working_dir)));
}

void mcp_command(LoopState& s) {
  const local_session::LocalEngineSession& session = *s.session;
  // Read with the session's own --mcp-config values and --strict-mcp-config flag, as its servers
  // were started: without them the report would leave out the servers of a --mcp-config file and,
  // in a strict session, list environment and .mcp.json servers that were never started.
  show_notice(s.app, "mcp", mcp_report(session.mcp_client != nullptr, mcp::load_server_configs(session.mcp_config),
                            resolve_system_prompt(session, s.in.runtime).mcp_tools));
}

void logout_command(LoopState& s) {
  if (Status st = config::logout_openai_oauth(); st) {
    show_labelled(s.app, "logout", "Logged out from the current OAuth session.");
  } else {
    show_labelled(s.app, "logout-error", "Failed to log out: " + st.error().message());
  }
}

void onboarding_command(LoopState& s, const std::string& command) {
  // The inline interface has no room for the provider manager: a bare /provider lists instead.
  if (command == "provider" && s.app.inline_mode) {
    CommandContext ctx{s.app, *s.session, s.in.runtime, turn_running(s)};
    run_local_command(ctx, "provider", "/provider");
    return;
  }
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
    case R::AgentView: refresh_agent_view_rows(s.app, s.session->task_registry.get()); return true;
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
    // The command already refuses a retry while a turn runs; a replay that still came back
    // must not start a second turn beside the running one.
    if (turn_running(s)) {
      show_labelled(s.app, "permissions", std::string(kRetryWhileTurnRuns));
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

// A prompt waits behind the running turn, a shell command, a runtime switch, or prompts waiting
// for a goal's verdict (they go in their order).
bool prompt_waits(const LoopState& s) {
  const bool queue_waits = s.app.goal_audit && !s.app.queued_prompts.empty();
  return turn_running(s) || s.shell_run || s.app.runtime_switch || queue_waits;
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
  // A prompt that would have started stays in the transcript above the refusal, as a sent one
  // does; a queued one had no line yet.
  if (!prompt_waits(s)) app::push_user_message(s.app, new_prompt_id(s.session->session_id), text);
  app::push_system_message(s.app, protocol::SystemMessageLevel::Error, skill.refusal.value_or(""));
  s.app.transcript_follow = true;
  return false;
}

// A prompt that can never fit the window is refused before the engine condenses the history for
// it or stores it; what was typed goes back to the composer.
bool never_fitting(LoopState& s, const std::string& text, std::optional<RestoreComposer>& composer) {
  const bool pasted = composer && std::any_of(composer->pasted_contents.begin(), composer->pasted_contents.end(),
                                              [](const auto& c) { return c.type == "text"; });
  auto refused = never_fitting_prompt(*s.session, text, pasted);
  if (!refused) return false;
  if (composer) restore_prompt(s.app, PromptRestore{std::move(*composer)});
  app::push_shown_error(s.app, std::move(*refused));
  return true;
}

// A line joins the waiting list shown above the composer, and is offered to a running turn.
void queue_line(LoopState& s, std::string text, std::vector<protocol::StoredPastedContent> images,
                std::vector<promptinput::DirectoryMention> listing) {
  app::append_queued_prompt(s.app, std::move(text), std::move(images), std::move(listing));
  sync_shared_queue(s);
}

// Prompts go to the engine; they wait for the one a provider or model switch is building.
// `typed_prompt`: the user's own prompt, not a command's; the interface runs its UserPromptSubmit
// hooks when it starts at once.
void send_to_engine(LoopState& s, std::string text, std::optional<RestoreComposer> composer,
                    std::optional<std::string> model_text, bool typed_prompt) {
  // A session in use keeps its lease fresh, so the supervisor serving its jobs stays up.
  background::ensure_supervisor_for_client();
  if (prompt_waits(s)) {
    // The directories it mentions are listed now, as they are when the user sent it.
    auto listing = mentioned_directories(s.app, s.session->cwd, text);
    queue_line(s, std::move(text), std::exchange(s.submit_images, {}), std::move(listing));
    return;
  }
  start_prompt(s, std::move(text), std::move(composer), std::move(model_text), std::nullopt, typed_prompt);
}

}  // namespace

// The goal's instructions go with its first prompt, so it cannot wait in the queue: that holds what
// was typed, and the running turn may take its entries as the user's own words. It waits beside
// the queue instead and starts once the session is idle.
// The objective is what the user typed: a model-only skill named by it is refused here, before
// the goal's turn waits or starts, as a typed prompt's would be.
void start_goal_prompt(LoopState& s, GoalPrompt prompt, std::optional<RestoreComposer> composer) {
  if (input::classify_submission(prompt.display).route == input::SubmitRoute::Prompt &&
      !skill_accepted(s, prompt.display))
    return;
  if (prompt_waits(s)) {
    s.app.goal_start = App::GoalStart{std::move(prompt.display), std::move(prompt.model_text)};
    return;
  }
  background::ensure_supervisor_for_client();
  start_prompt(s, std::move(prompt.display), std::move(composer), std::move(prompt.model_text), std::nullopt, false,
               /*typed_display=*/true);
}

void submit(LoopState& s, std::string text, std::optional<HistoryRecord> typed,
            std::optional<RestoreComposer> composer) {
  const input::SubmitDecision decision = input::classify_submission(text);
  if (decision.route == input::SubmitRoute::Prompt && never_fitting(s, text, composer)) return;
  // A completed /provider form is put in with its placeholders in view ("/provider use <name> "):
  // sent as it stands, it stays in the composer with the refusal, for the user to type over them.
  if (decision.route == input::SubmitRoute::Local && decision.command == "provider") {
    if (auto refused = commands::provider_placeholder_error(text::trim_end(text))) {
      if (composer) restore_prompt(s.app, PromptRestore{std::move(*composer)});
      app::push_shown_error(s.app, std::move(*refused));
      return;
    }
  }
  if (typed) record_prompt(s.app, s.app.config_dir, s.session->session_id, std::move(*typed), s.in.clock.unix_ms());
  if (answered_by_interface(s, decision, text, composer)) return;
  std::optional<std::string> model_text;
  bool typed_prompt = decision.route == input::SubmitRoute::Prompt;
  if (decision.route == input::SubmitRoute::Local) {
    auto prompt = run_local_line(s, decision.command, text);
    if (!prompt) return;
    // A line that is none of the command's forms comes back as it was typed: it is the user's
    // prompt like any other, with the same checks and hooks.
    if (prompt->model_text)
      return start_goal_prompt(s, GoalPrompt{std::move(prompt->text), std::move(*prompt->model_text)},
                               std::move(composer));
    typed_prompt = prompt->text == text;
    if (typed_prompt && never_fitting(s, text, composer)) return;
    text = std::move(prompt->text);
    model_text = std::move(prompt->model_text);
  }
  if (decision.route == input::SubmitRoute::NotAvailable)
    return show_report(s, input::not_available_text(decision.command));
  if (typed_prompt) {
    // While an agent's conversation is shown, a prompt goes to that agent.
    if (s.app.attached_agent && s.session->task_registry) return send_to_shown_agent(s, text);
    if (!skill_accepted(s, text)) return;
  }
  send_to_engine(s, std::move(text), std::move(composer), std::move(model_text), typed_prompt);
}

// Enter in bash mode: the command runs as the user's own. While a turn or another command runs it
// waits in the queue shown above the composer, in its place among the prompts, and runs when
// its turn comes; Up takes it back into the composer in bash mode.
void submit_shell_command(LoopState& s, std::string text, HistoryRecord history) {
  const std::optional<std::string> command = shell_command_of(text);
  if (!command) return;
  record_prompt(s.app, s.app.config_dir, s.session->session_id, std::move(history), s.in.clock.unix_ms());
  if (busy(s)) {
    queue_line(s, queued_shell_text(*command), {}, {});
    return;
  }
  s.shell_run = start_shell_command(s.app, *s.session, s.in.runtime, *command);
}

}  // namespace tavik::tui::runner
