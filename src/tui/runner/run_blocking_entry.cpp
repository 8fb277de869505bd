#include "tui/runner/agent_view_flow.hpp"
#include "tui/runner/run_blocking_entry.hpp"

#include "tui/scan/scan_tasks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "background/job_attach.hpp"
#include "background/supervisor.hpp"
#include "config/config_dir.hpp"
#include "config/preferences.hpp"
#include "config/project_settings.hpp"
#include "session/paths.hpp"
#include "session/session_load.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/runner/agent_progress.hpp"
#include "tui/runner/background_detach.hpp"
#include "tui/runner/onboarding_flow.hpp"
#include "tui/runner/prompt_history.hpp"
#include "tui/runner/slash_catalogue.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "term/terminal_setup.hpp"
#include "tui/runner/event_loop.hpp"
#include "tui/runner/runtime_switch.hpp"
#include "tui/runner/stale_session.hpp"
#include "tui/runner/update_flow.hpp"
#include "tui/runner/transcript_replay.hpp"
#include "tui/runner/ultraplan/run.hpp"
#include "local-session/session_hooks.hpp"
#include "local-session/thinking_settings.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::run_blocking_entry";

// `tavik attach` stopped the job's run before this terminal started; now that the job's session
// is open here, the job is that session's, at rest.
// A reply the job held and never ran is the session's next prompt here.
void mark_attached_job_idle(App& app, const std::string& job_id) {
  auto marked = background::mark_detached_idle(app.config_dir, job_id);
  if (!marked) {
    log::warn(kTarget, "failed to mark the attached background job idle",
              {{"job_id", job_id}, {"error", marked.error().message()}});
    return;
  }
  queue_reply_from_job(app, std::move(marked).value());
}

void write_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string resume_hint(std::string_view session_id, bool inline_mode) {
  return std::string(inline_mode ? "" : "\n") + "To resume this conversation:\n  tavik --resume " +
         std::string(session_id) + "\n\n";
}

App build_app(const StartView& start, bool inline_mode) {
  App app;
  app.started_at_ms = app::now_ms();
  app.cwd = start.cwd;
  app.inline_mode = inline_mode;
  app.model = start.model;
  app.provider = start.provider;
  app.fast_mode = start.fast;
  app.thinking_label = local_session::is_openai_compatible_name(app.provider);
  if (start.open_agent_view) {
    // The session's agents show from the view's next reload.
    refresh_agent_view_rows(app, nullptr, start.agent_view_directory);
    app.agent_view_only = true;
  }
  // Into the transcript they go once the session is attached, after what it replays.
  if (app.agent_view && !start.startup_notices.empty()) app.agent_view->status_message = start.startup_notices.back();

  auto settings = config::project_settings::read_settings_json(start.cwd);
  if (!settings) {
    log::warn("tavik::tui::runner::commands", "failed to load persisted effort level",
              {{"error", settings.error().message()}});
  } else if (settings->is_object()) {
    auto it = settings->find("effortLevel");
    if (it != settings->end() && it->is_string()) {
      // Any ASCII letter case, no other spelling.
      const std::string word = text::ascii_lower(it->get<std::string>());
      if (auto level = launch::effort_level_from_name(word)) app.effort_level = *level;
    }
  }
  if (start.effort) app.effort_level = *start.effort;
  // The command line has already recorded a launch in bypassPermissions or auto as accepted.
  if (start.permission_mode) app.permission_mode = *start.permission_mode;
  app.config_dir = config::resolve_config_dir();
  app.attached_job = start.attached_job;
  app.slash_commands = interface_catalogue();
  return app;
}

void refresh_skill_commands(App& app, const skills::SkillRegistry& registry, std::optional<std::uint64_t>& seen) {
  // By the registry's change stamp, not the count of skills: a skill that replaces another leaves
  // the count as it was, and would never reach the picker.
  const std::uint64_t stamp = registry.change_stamp();
  if (seen == stamp) return;
  seen = stamp;
  const std::vector<skills::SkillEntry> skills = registry.list_skills();
  add_skill_commands(app.slash_commands, skills);
  app.custom_commands = custom_skill_commands(skills);
}

void attach_session(App& app, local_session::LocalEngineSession& session) {
  app.cwd = session.cwd;
  app.model = session.model;
  app.provider = session.provider.value_or("");
  app.thinking_label = local_session::is_openai_compatible_name(app.provider);
  app.permission_mode_cell = session.permission_mode_cell;
  app.coordinator_mode = session.coordinator && session.coordinator->on();
  app::set_permission_mode(app, app.permission_mode);

  if (session.skills) {
    std::optional<std::uint64_t> unseen;
    refresh_skill_commands(app, *session.skills, unseen);
  }
  // For the session the engine settled on (--continue picks it only then), unless the user is
  // walking a list loaded before.
  if (!app.prompt_history.browsing())
    app.prompt_history.entries = load_prompt_history(app.config_dir, session.cwd, session.session_id);
}

bool open_first_run_wizard(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                           term::TerminalSession* terminal) {
  // Read again: another instance may have completed onboarding since this one started.
  if (config::read_onboarding_completed(app.config_dir)) return false;
  WizardContext ctx = wizard_context(app, &session, runtime, terminal);
  open_wizard(ctx, WizardCommand::FirstRun);
  log::info(kTarget, "tavik: first run detected, showing onboarding");
  return true;
}

void show_session_start(App& app, local_session::LocalEngineSession& session, std::size_t tail_rows,
                        const std::vector<std::string>& startup_notices) {
  std::optional<std::string> stale;
  // A resumed session goes on under the name it was left with.
  if (session.registry) app.session_title = session.registry->title(session.session_id);
  if (session.resumed_rows && !session.resumed_rows->empty()) {
    const std::vector<session::StoredEntry>& rows = *session.resumed_rows;
    stale =
        stale_notice_for_stored(session::transcript_path(session.projects_dir, session.cwd, session.session_id), rows,
                                static_cast<std::int64_t>(app::now_ms()));
    if (tail_rows > 0) {
      if (auto above = replay_tail_first(app.transcript, session.resumed_rows, tail_rows))
        app.transcript.above = std::make_shared<const OlderRows>(std::move(*above));
    } else {
      replay_transcript(app.transcript, rows);
    }
    note_stored_agents(app);
    log::info(kTarget, "tavik: replayed transcript into TUI", {{"entries", std::to_string(rows.size())}});
    session.resumed_rows.reset();
    app.composer_placeholder.reset();
  }
  // A run the session left unfinished is taken up again (its prompts scoped, its panel shown);
  // then what the start-up has to say, below the conversation it concerns: whether the resumed
  // session has gone stale first.
  ultraplan_cmd::restore_session_run(app, session);
  if (stale) app::push_system_message(app, protocol::SystemMessageLevel::Info, std::move(*stale));
  for (const std::string& notice : startup_notices) app::push_system_message(app, protocol::SystemMessageLevel::Info, notice);
  // A plugin that could not be loaded is a failure the user is shown as the session opens, not
  // a silence that leaves its commands and tools missing unexplained.
  for (auto& text : session.startup_warnings)
    app::push_system_message(app, protocol::SystemMessageLevel::Warning, std::move(text));
  session.startup_warnings.clear();
  for (auto& text : session.session_start_messages)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, std::move(text));
  session.session_start_messages.clear();
}

namespace {

// How many of a resumed conversation's last rows are replayed before the rest: the screens above
// the first frame's, so that it shows what it will show once the rest is in, and the view can go
// up a few pages before the rest is needed.
std::size_t tail_rows_for(std::uint16_t screen_rows) {
  return std::max<std::size_t>(256, std::size_t(screen_rows) * 8);
}

void session_end(const local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                 const LoopExit& exit) {
  std::string reason = exit.error ? exit.error->message() : std::string("exit");
  auto texts = local_session::run_session_end_hooks_blocking(session, runtime, std::move(reason));
  if (!texts) {
    log::warn(kTarget, "SessionEnd hook runtime failed during TUI shutdown", {{"error", texts.error().message()}});
    return;
  }
  for (const auto& text : *texts) log::info(kTarget, "SessionEnd hook message after TUI exit", {{"message", text}});
}

}  // namespace

Status run_blocking_entry(local_session::LocalEngineSession& session, async::LoopHandle runtime, RunnerOptions options,
                          StartView start) {
  // A first run opens with the onboarding wizard, which needs the whole screen: an inline
  // interface starts on the alternate screen then and takes its rows once the wizard is over, so
  // that nothing is reserved on the main screen for a view that is not drawn yet.
  const bool inline_at_start = options.inline_mode && !start.first_run;
  auto first_terminal = term::setup_terminal(inline_at_start, options.viewport_height);
  if (!first_terminal) return std::move(first_terminal).error();
  std::optional<term::TerminalSession> terminal(std::move(*first_terminal));

  App app = build_app(start, options.inline_mode);
  // One style set for the whole run, from the configured theme; it also becomes the theme the
  // message renderers read.
  const std::optional<std::string> theme = config::read_theme();
  app.styles = theme::startup_styles(theme, tavik::env::utf8("TAVIK_FORCE_HYPERLINKS"), tavik::env::utf8("TAVIK_DISABLE_HYPERLINKS"));

  // Opened on the Agent View, the interface watches the background jobs from its start: its lease
  // keeps a supervisor running for it. A plain session takes its lease with its first prompt (or
  // as it opens the view); the jobs need none: whatever queues or answers one starts a
  // supervisor, and a supervisor stays while a job is under way. Taken at every start, each
  // interface opened and closed would leave a supervisor process writing under the
  // configuration folder for its lease's life with no job to watch (it raced a closing test's
  // removal of that folder).
  if (start.open_agent_view) background::refresh_agent_view_lease();

  // Whether a newer version is published: its notice shows in the hints once the answer is in.
  start_update_check(app, runtime, false);

  // The workspace's files for @-mentions, listed in the background once per start.
  auto [scan_sender, scan_receiver] = async::channel<scan::FileScanUpdate>();
  FileScanChannel file_scan{std::move(scan_sender), std::move(scan_receiver)};
  scan::start_scan(runtime, app.cwd, file_scan.sender, scan::ScanEnvironment::from_process());

  // Full screen, a long conversation resumed shows its end, and the rest is replayed only once
  // something needs it: its first frame does not wait for every older row to be replayed. Inline,
  // it is written into the scrollback from its start, so it is replayed whole first.
  const bool resumed = session.resumed_rows && !session.resumed_rows->empty();
  attach_session(app, session);
  // A first start opens the onboarding wizard before the session's conversation and notices are
  // shown, also on the Agent View of `tavik agents`, where it stands in front of the view.
  if (start.first_run) open_first_run_wizard(app, session, runtime, &*terminal);
  show_session_start(app, session,
                     options.inline_mode ? 0 : tail_rows_for(terminal->terminal().last_known_area().height),
                     start.startup_notices);
  // What the start-up says to a fresh session (its start hooks' messages, the notices) is no
  // conversation: the banner still opens its scrollback, above those lines. Only a resumed
  // conversation, or what a full-screen run added (or left after a clear), takes the banner's place.
  const std::size_t fresh_start_lines = resumed ? 0 : app.transcript.entries.size();
  const std::uint64_t clears_at_start = app.transcript_clear_count;
  const auto holds_conversation = [&] {
    if (app.transcript_clear_count != clears_at_start) return !app.transcript.entries.empty();
    return app.transcript.entries.size() > fresh_start_lines;
  };
  if (start.attached_job && session.session_id == start.resume_session_id)
    mark_attached_job_idle(app, *start.attached_job);

  // An inline interface borrows the full screen while a view that needs it is open, and comes
  // back to the inline viewport when it closes: the loop runs once per view, each run on a
  // terminal of its own, and the scrollback record carries over so nothing is written twice.
  bool inline_now = inline_at_start;
  std::optional<std::string> initial_prompt = std::move(start.initial_prompt);
  InlineCommitState commit;
  LoopExit exit;
  DetachedTurns detached;
  for (;;) {
    app.inline_mode = inline_now;
    LoopInputs inputs;
    inputs.terminal = &*terminal;
    inputs.app = &app;
    inputs.session = &session;
    inputs.runtime = runtime;
    inputs.file_scan = &file_scan;
    inputs.inline_viewport = inline_now;
    inputs.return_to_inline = options.inline_mode && !inline_now;
    // A conversation already in the transcript opens the scrollback in the banner's place.
    if (inline_now && !commit.banner_written && holds_conversation()) commit.banner_written = true;
    if (inline_now) inputs.inline_commit = std::move(commit);
    inputs.initial_prompt = std::exchange(initial_prompt, std::nullopt);
    inputs.detached = &detached;
    exit = run_event_loop(std::move(inputs));
    if (inline_now) {
      commit = std::move(exit.inline_commit);
      // What finished during the last frames went to the scrollback; the live area is cleared so
      // the next view (or the shell's prompt and the resume hint) follows the conversation.
      const bool failed = exit.error.has_value();
      if (Status st = close_inline_view(terminal->terminal(), app, commit, !failed); !st)
        exit.error = st.error();
    }
    term::restore_terminal(std::move(*terminal));
    terminal.reset();
    if (exit.error || !options.inline_mode || exit.view == ViewSwitch::None) break;
    inline_now = exit.view == ViewSwitch::Inline;
    auto next = term::setup_terminal(inline_now, options.viewport_height);
    if (!next) {
      app.inline_mode = options.inline_mode;
      return std::move(next).error();
    }
    terminal.emplace(std::move(*next));
  }
  app.inline_mode = options.inline_mode;
  // A turn moved to the background runs in this process: left alone, its job would read as
  // running under a process that is gone, so it is recorded as failed and the user is told.
  for (const auto& id : abandon_detached_turns(detached))
    write_stdout("background job " + id + " ended with this terminal: its turn was still running\n");
  // An inline view whose banner or earlier conversation could not be written never started: no
  // session-end hooks run for it and no resume hint is printed, the error goes back as it is.
  if (exit.start_failed && exit.error) return std::move(*exit.error);
  session_end(session, runtime, exit);
  // The hint names a session `--resume` can open. One that ended with nothing done (the view of
  // `tavik agents` closed at once, the help read and left) never wrote a transcript, and the
  // command it would offer fails with "Session not found".
  if (!session::stored_transcript_names_nothing(session.projects_dir, session.session_id, session.cwd))
    write_stdout(resume_hint(session.session_id, options.inline_mode));
  if (exit.error) return std::move(*exit.error);
  return ok_status();
}

}  // namespace tavik::tui::runner
