#include "tui/runner/local_commands.hpp"

#include <algorithm>
#include <future>
#include <memory>

#include "agents/catalogue.hpp"
#include "commands/ceo_command.hpp"
#include "commands/doctor.hpp"
#include "coordinator/shell_task.hpp"
#include "commands/hooks_summary.hpp"
#include "commands/provider_command.hpp"
#include "commands/rename_command.hpp"
#include "commands/review_command.hpp"
#include "commands/setting_commands.hpp"
#include "config/config_dir.hpp"
#include "config/preferences.hpp"
#include "config/project_settings.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tasks/team_file.hpp"
#include "engine-core/context/context_commands.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "engine/policy/builtin_registry.hpp"
#include "tui/runner/agent_launch.hpp"
#include "tui/runner/context_report.hpp"
#include "tui/runner/conversation_rows.hpp"
#include "tui/runner/coordinator_mode_switch.hpp"
#include "tui/runner/goal_flow.hpp"
#include "tui/runner/permissions_review.hpp"
#include "tui/runner/local_reports.hpp"
#include "tui/runner/prompt_source_estimates.hpp"
#include "tui/runner/rewind.hpp"
#include "tui/runner/runtime_switch.hpp"
#include "tui/runner/settings_flow.hpp"
#include "tui/runner/status_report.hpp"
#include "tui/runner/tasks_flow.hpp"
#include "tui/runner/teams_flow.hpp"
#include "tui/runner/update_flow.hpp"
#include "tui/scan/ripgrep_lookup.hpp"
#include "tui/screen/inline_banner.hpp"
#include "tui/screen/system_lines.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::commands";

std::string_view right_trimmed(std::string_view line) { return text::trim_end(line); }

// `/fast`: the shared switch the provider reads at every request, then config.json for the next
// start. The switch holds for the session even when the write fails.
void fast(CommandContext& ctx, std::string_view line) {
  auto command = commands::parse_fast_command(right_trimmed(line));
  if (!command) return;
  local_session::LocalEngineSession& session = ctx.session;
  const std::string provider = ctx.app.provider.empty() ? std::string("env") : ctx.app.provider;
  const bool available = session.fast_mode_available;
  std::string reply;
  switch (command->kind) {
    case commands::FastCommand::Kind::Invalid:
      reply = "Unknown fast mode argument '" + command->text + "'. Usage: /fast [on|off|status]";
      break;
    case commands::FastCommand::Kind::Status: {
      const bool on = session.fast_mode_cell ? session.fast_mode_cell->load() : config::read_service_tier();
      reply = commands::fast_status_text(on, available, provider);
      break;
    }
    case commands::FastCommand::Kind::On:
    case commands::FastCommand::Kind::Off:
      reply = persist_fast_mode(ctx.app, session, command->kind == commands::FastCommand::Kind::On);
      break;
  }
  log::debug(kTarget, "tavik-cli: /fast - " + reply);
  show_notice(ctx.app, "fast", std::move(reply));
}

// `/effort`: App's level is what later turns read; the project settings keep it for the next
// start. A failed write is only logged.
void effort(CommandContext& ctx, std::string_view line) {
  auto command = commands::parse_effort_command(right_trimmed(line));
  if (!command) return;
  App& app = ctx.app;
  std::string reply = commands::effort_reply(*command, app.effort_level, app.thinking_label);
  const bool set = command->kind == commands::EffortCommand::Kind::Set;
  if (set || command->kind == commands::EffortCommand::Kind::Auto) {
    app.effort_level = set ? std::optional<launch::EffortLevel>(command->level) : std::nullopt;
    namespace ps = config::project_settings;
    auto settings = ps::read_settings_json(ctx.session.working_dir);
    Status st = settings ? ok_status() : Status(settings.error());
    if (settings) {
      if (set) {
        (*settings)["effortLevel"] = std::string(launch::effort_level_name(command->level));
      } else {
        settings->erase("effortLevel");
      }
      st = ps::write_settings_json(ctx.session.working_dir, *settings);
    }
    if (!st) log::warn(kTarget, "failed to persist effort level to settings", {{"error", st.error().message()}});
  }
  log::debug(kTarget, "tavik-cli: /effort - " + reply);
  show_notice(app, "effort", std::move(reply));
}

void hooks(CommandContext& ctx, std::string_view line) {
  const auto argument = text::trim(right_trimmed(line).substr(std::string_view("/hooks").size()));
  commands::HooksSummaryInputs inputs;
  inputs.tool_names = ctx.session.tool_names;
  for (const auto& agent :
       agents::load_agent_definitions(ctx.session.working_dir, config::resolve_config_dir(), ctx.session.plugins).enabled())
    inputs.agent_types.push_back(agent.name);
  show_notice(ctx.app, "hooks", commands::hooks_summary(inputs, argument.empty() ? std::nullopt : std::optional(argument)));
}

CommandOutcome review(CommandContext& ctx, std::string_view line) {
  auto command = commands::parse_review_command(right_trimmed(line));
  if (!command) return {};
  auto prompt = commands::build_review_prompt(*command);
  if (!prompt) {
    show_reply(ctx.app, prompt.error().message(), true);
    return {};
  }
  log::info(kTarget, "tavik-cli: transforming /review into reviewer prompt");
  return {std::move(*prompt), std::nullopt, {}};
}

// The figures `/context` and `/cost` report, gathered from the interface and the engine session.
ContextReportInputs report_inputs(CommandContext& ctx, bool with_sources) {
  App& app = ctx.app;
  local_session::LocalEngineSession& session = ctx.session;
  ContextReportInputs in;
  in.model = app.model;
  in.provider = app.provider.empty() ? std::string("env") : app.provider;
  const auto prune = local_session::session_prune_state(session);
  if (prune && prune->context) {
    const auto& context = *prune->context;
    in.window = context.context_window();
    in.threshold = context.threshold();
    in.used = context.usage();
    switch (context.usage_source()) {
      case engine::context_prune::UsageSource::Server:
        in.used_source = "server";
        break;
      case engine::context_prune::UsageSource::Estimated:
        in.used_source = "estimated";
        break;
      case engine::context_prune::UsageSource::Unknown:
        in.used_source = "unknown";
        break;
    }
  } else if (app.context_usage) {
    in.window = app.context_usage->window_tokens;
    in.used = app.context_usage->used_tokens;
  }
  if (prune) {
    const auto level = prune->level ? prune->level->load() : 1;
    in.prune.level = level == 0 ? "off" : level == 1 ? "conservative" : "aggressive";
    if (const auto& stats = prune->stats) {
      const auto snapshot = stats->snapshot();
      in.prune.requests = snapshot.requests_seen;
      in.prune.tool_results_cleared = snapshot.tool_results_cleared;
      in.prune.duplicates_removed = snapshot.duplicates_removed;
      in.prune.messages_truncated = snapshot.messages_truncated;
    }
  }
  if (session.registry) {
    if (auto usage = session.registry->usage(session.session_id))
      app::take_session_usage(app, session.session_id, *usage);
  }
  const auto& totals = app.usage_totals;
  auto sum = [](std::uint32_t a, std::uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; };
  in.usage.total_input = totals.input_tokens;
  in.usage.total_output = totals.output_tokens;
  in.usage.cache_read = sum(totals.cache_read_input_tokens, totals.prompt_cache_hit_tokens);
  in.usage.cache_write = sum(totals.cache_creation_input_tokens, totals.prompt_cache_miss_tokens);
  in.usage.last_turn_input = app.last_turn_usage.input_tokens;
  in.usage.last_turn_output = app.last_turn_usage.output_tokens;
  in.usage.current_output = app.current_output_tokens;
  if (!with_sources) return in;
  in.sources = resolve_system_prompt(session, ctx.runtime);
  auto skills = session.skills;
  in.skill_source = [skills](const std::string& name) -> std::optional<std::uint8_t> {
    if (!skills) return std::nullopt;
    auto skill = skills->find_skill(name);
    if (!skill) return std::nullopt;
    // The registry's sources (built in, user, project, managed, local, flag, two kinds of plugin)
    // as the report's groups number them.
    static constexpr std::uint8_t kGroupSource[] = {6, 1, 0, 2, 3, 4, 5, 5};
    return skill->source < 8 ? std::optional<std::uint8_t>(kGroupSource[skill->source]) : std::nullopt;
  };
  return in;
}

// The full-screen interface shows the report in a dialog of its own; the inline one prints it.
void context(CommandContext& ctx) {
  ContextReportInputs in = report_inputs(ctx, true);
  // What the model's context holds is the conversation, not the rows drawn of it: those name a
  // call as it is drawn and leave out the calls that draw nothing (a ToolSearch, the task tools),
  // and with them the deferred tools a search loaded.
  ConversationRows rows;
  if (const auto& registry = ctx.session.registry)
    if (const auto stored = registry->transcript(ctx.session.session_id))
      rows = newest_conversation_rows(*stored, kContextScannedRows);
  in.rows = &rows.newest;
  in.older_rows = rows.older;
  std::string report = context_report(in);
  if (ctx.app.inline_mode) {
    ctx.app.context_dialog.reset();
    show_notice(ctx.app, "context", std::move(report));
    return;
  }
  ctx.app.context_dialog = input::open_context_dialog(std::move(report));
}

void cost(CommandContext& ctx) {
  show_notice(ctx.app, "cost", cost_estimate(report_inputs(ctx, false), ctx.app.started_at_ms, app::now_ms()));
}

// The report reads files and metadata that may sit on a slow disk or a network mount: it is built
// on a thread of its own and shown when ready, so the interface keeps drawing meanwhile.
void doctor(CommandContext& ctx) {
  commands::DoctorContext doctor;
  doctor.version = std::string(screen::kProductVersion);
  doctor.provider = ctx.app.provider.empty() ? std::string("env") : ctx.app.provider;
  doctor.model = ctx.app.model;
  doctor.cwd = ctx.session.cwd;
  doctor.session_id = ctx.session.session_id;
  doctor.permission_mode = std::string(permissions::permission_mode_name(ctx.app.permission_mode));
  doctor.settings_values = ctx.session.launch.settings;
  doctor.mcp = ctx.session.mcp_config;
  doctor.now_ms = app::now_ms();
  // The doctor reports the ripgrep that search would run, found the way search finds it.
  if (auto rg = scan::resolve_ripgrep_path(scan::RipgrepEnvironment::from_process())) doctor.ripgrep = rg->path;
  ctx.app.pending_reports.push_back(
      std::async(std::launch::async, [doctor = std::move(doctor)] { return commands::run_doctor(doctor); }));
}

// The dialog over the conversation's prompts; a running turn is still writing the conversation.
void rewind(CommandContext& ctx) {
  if (ctx.turn_running) {
    show_reply(ctx.app, "Cannot rewind while a prompt is running.", true);
    return;
  }
  std::optional<session::FileHistoryStore> history;
  if (ctx.session.file_history) history = ctx.session.file_history->store();
  show_rewind_dialog(ctx.app, history);
}

// `/vim`: switched off it remembers its mode; switched on it resumes there (INSERT the first time).
void vim(CommandContext& ctx) {
  App& app = ctx.app;
  std::string reply;
  if (app.vim) {
    app.vim_resume_mode = app.vim->mode;
    app.vim.reset();
    reply = "Vim mode disabled.";
  } else {
    app.vim = input::VimState{app.vim_resume_mode, 0};
    reply = std::string("Vim mode enabled (") + input::vim_mode_name(app.vim_resume_mode) + ").";
  }
  show_notice(app, "vim", std::move(reply));
}

void status(CommandContext& ctx) {
  const App& app = ctx.app;
  const local_session::LocalEngineSession& session = ctx.session;
  StatusFacts facts;
  facts.provider = app.provider.empty() ? std::string("env") : app.provider;
  facts.model = app.model;
  facts.cwd = session.cwd;
  facts.inline_mode = app.inline_mode;
  if (app.vim) facts.vim_mode = input::vim_mode_name(app.vim->mode);
  facts.mcp_client = session.mcp_client != nullptr;
  facts.active_agents =
      agents::load_agent_definitions(session.working_dir, config::resolve_config_dir(), session.plugins).enabled().size();
  if (session.task_registry) {
    for (const auto& task : session.task_registry->list_task_snapshots()) {
      if (task.status == coordinator::TaskStatus::Pending || task.status == coordinator::TaskStatus::Running)
        ++facts.active_tasks;
    }
  }
  facts.session_title = app.session_title;
  if (app.ultraplan) facts.ultraplan_phase = std::string(ultraplan::phase_display_name(app.ultraplan->phase));
  facts.update_status = update_status_text(app);
  show_notice(ctx.app, "status", status_text(facts));
}

// `/rename <name>`: the session's title everywhere it is shown (listings, Status rows, the
// window title), stored so that a resume shows it again.
void rename_session(CommandContext& ctx, std::string_view line) {
  auto name = commands::session_name_from(line);
  if (!name) return show_reply(ctx.app, name.error().message(), true);
  if (Status st = local_session::rename_session(ctx.session, *name); !st)
    return show_reply(ctx.app, "Failed to rename the session: " + st.error().message(), true);
  ctx.app.session_title = *name;
  show_notice(ctx.app, "rename", commands::renamed_text(*name));
}

// `/config`, `/settings`: the settings dialog on the tab the line names.
void settings(CommandContext& ctx, std::string_view line) {
  const auto tab = input::parse_settings_tab(line);
  if (!tab) return;
  input::SettingsDialog dialog;
  dialog.state.tab = *tab;
  dialog.options = settings_items(ctx.app, ctx.session);
  dialog.snapshot = settings_snapshot(ctx.app, ctx.session);
  ctx.app.settings_dialog = std::move(dialog);
}

// Starts the shell task on the runtime and waits until it is registered (or refused), so the
// dialog opened next lists it.
Status launch_shell_task_now(const async::LoopHandle& runtime, std::shared_ptr<const tool::ToolRegistry> tools,
                             coordinator::SharedTaskRegistry registry, coordinator::ShellTaskLaunch launch) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto registered = promise->get_future();
  const bool posted = runtime.post([promise, tools = std::move(tools), registry = std::move(registry),
                                    launch = std::move(launch)]() mutable {
    auto started = coordinator::launch_shell_task(std::move(tools), std::move(registry), std::move(launch));
    promise->set_value(started ? Status() : Status(started.error()));
  });
  if (!posted) return Error("the runtime has stopped; restart tavik");
  try {
    return registered.get();
  } catch (const std::future_error&) {
    return Error("the runtime has stopped; restart tavik");
  }
}

// The Background tasks dialog over the session's tasks, on the one just started.
void open_tasks_on(App& app, const local_session::LocalEngineSession& session, const std::string& id) {
  std::vector<coordinator::TaskSnapshot> tasks;
  if (session.task_registry) tasks = session.task_registry->list_task_snapshots();
  open_tasks_dialog_over(app, tasks, id);
}

// `/run <command>`: the command runs as a background shell task in the session's folder, through
// the tool road with an empty context: the user typed it, so it runs as typed and no permission
// rule (which guards the model's calls) is asked; the Background tasks dialog opens on it. A command
// that cannot start is shown as such at once, since no dialog opens on it, and so is one that
// fails later. Without a command only the composer is cleared.
void run(CommandContext& ctx, std::string_view line) {
  // As typed after the word: only the blanks before the command go.
  const std::string command(text::trim_start(line.substr(std::string_view("/run").size())));
  if (command.empty()) return;
  local_session::LocalEngineSession& session = ctx.session;
  const auto built = tool_registry::build_default_registry();
  std::shared_ptr<const tool::ToolRegistry> tools =
      built ? std::shared_ptr<const tool::ToolRegistry>(built, &built->tools) : nullptr;
  // The shell tool of this platform: a PowerShell task here would need `pwsh`, which a Linux or
  // macOS machine mostly lacks, and every /run would fail to start.
  const std::string tool_name = "Bash";
  if (!session.task_registry || !tools || !tools->find_tool_by_name(tool_name)) {
    log::warn(kTarget, "tavik-cli: /run spawn failed", {{"error", "no shell tool"}});
    show_reply(ctx.app, "Could not start the command: no shell tool is available.", true);
    return;
  }
  const std::string id = "shell-" + std::to_string(app::now_ms());
  coordinator::ShellTaskLaunch launch{id, tool_name, command, json::Value{{"command", command}}, false,
                                      session.working_dir};
  if (Status started = launch_shell_task_now(ctx.runtime, tools, session.task_registry, std::move(launch)); !started) {
    log::warn(kTarget, "tavik-cli: /run spawn failed", {{"error", started.error().message()}});
    show_reply(ctx.app, "Could not start the command: " + started.error().message(), true);
    return;
  }
  log::info(kTarget, "tavik-cli: /run spawned shell task", {{"task_id", id}, {"command", command}});
  ctx.app.run_tasks.push_back({id, command});
  open_tasks_on(ctx.app, session, id);
}

// `/teams [name]`: the teams dialog over the named team, or over the first one.
void teams(CommandContext& ctx, std::string_view line) {
  std::string_view rest = text::trim(line).substr(std::string_view("/teams").size());
  if (!rest.empty()) rest.remove_prefix(1);  // the blank or colon before the name
  const std::string name(text::trim(rest));
  std::vector<coordinator::TaskSnapshot> snapshots;
  if (ctx.session.task_registry) snapshots = ctx.session.task_registry->list_task_snapshots();
  // A command that opens nothing and says nothing reads as one that was not taken: the user is
  // told there is no team (or none of that name) and how one comes about. Team files that cannot
  // be read are named with their reason instead, never reported as no team at all.
  const ShownTeams shown =
      show_teams_dialog(ctx.app, snapshots, name.empty() ? std::nullopt : std::optional<std::string>(name));
  if (shown == ShownTeams::NoSuchTeam) {
    show_reply(ctx.app, name.empty() ? "No agent teams. A team forms when the model creates one with TeamCreate."
                                     : "No agent team named " + name + ".");
  }
}

// /agent: the prompt goes to a general-purpose sub-agent that runs as a task of the session, in
// the front: the user follows it in the Background tasks dialog and the Agent View, and the model
// hears of its end only once the user sends it to the background.
void agent(CommandContext& ctx, std::string_view line) {
  // As typed after the word: only the blanks before the prompt go.
  const std::string prompt(text::trim_start(line.substr(std::string_view("/agent").size())));
  // Without a prompt only the composer is cleared.
  if (prompt.empty()) return;
  if (!ctx.session.agent_spawner) {
    log::warn(kTarget, "tavik-cli: /agent spawn failed", {{"error", "no sub-agent spawner"}});
    show_reply(ctx.app, "Could not start the sub-agent: sub-agents are not available in this session.", true);
    return;
  }
  const std::string id = "agent-" + std::to_string(app::now_ms());
  // The description is the prompt's first line without its line ending.
  std::string_view first = std::string_view(prompt).substr(0, prompt.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  tool::SubAgentRequest request;
  request.prompt = prompt;
  request.metadata = json::Value{{"agent_id", id}, {"agent_type", "general-purpose"}, {"description", first}};
  // The task is the user's, not the model's: it carries no launch facts and stands in the front.
  request.task_metadata = json::Value::object();
  request.run_in_background = false;
  request.max_iterations = 600;
  // The session's model and the session's sub-agent tools; the general-purpose type's
  // instructions are the worker's prompt.
  const agents::AgentRegistry agents_here =
      agents::load_agent_definitions(ctx.session.working_dir, config::resolve_config_dir(), ctx.session.plugins);
  if (const agents::AgentDefinition* type = agents::find_agent_definition(agents_here, "general-purpose")) {
    request.system = type->system_prompt;
  }
  Result<std::string> started = launch_background_agent(ctx.runtime, ctx.session.agent_spawner, std::move(request));
  if (!started) {
    log::warn(kTarget, "tavik-cli: /agent spawn failed", {{"error", started.error().message()}});
    show_reply(ctx.app, started.error().message(), true);
    return;
  }
  log::info(kTarget, "tavik-cli: /agent spawned sub-agent task", {{"task_id", *started}});
  open_tasks_on(ctx.app, ctx.session, *started);
}

void provider(CommandContext& ctx, std::string_view line) {
  run_config_command(
      ctx.app, ctx.session, ctx.runtime, [line] { return commands::handle_provider_command(text::trim_end(line)); },
      "provider");
}

}  // namespace

void show_reply(App& app, std::string text, bool error) {
  // A command run while an agent's conversation is shown fails in sight, not behind it.
  if (error) return app::push_shown_error(app, std::move(text));
  app::push_system_message(app, protocol::SystemMessageLevel::Info, std::move(text));
  app.transcript_follow = true;
}

void show_notice(App& app, std::string_view kind, std::string text) {
  screen::inline_commit_cursor::push_notice(app.transcript, kind, text);
  app.transcript_follow = true;
}

void show_labelled(App& app, std::string_view label, std::string text) {
  screen::inline_commit_cursor::push_system_message(app.transcript, label, text);
  app.transcript_follow = true;
}

void poll_pending_reports(App& app) {
  auto& pending = app.pending_reports;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    show_notice(app, "doctor", it->get());
    it = pending.erase(it);
  }
}

void poll_run_tasks(App& app, const coordinator::TaskRegistry* registry) {
  if (!registry || app.run_tasks.empty()) return;
  const auto snapshots = registry->list_task_snapshots();
  for (auto it = app.run_tasks.begin(); it != app.run_tasks.end();) {
    auto task = std::find_if(snapshots.begin(), snapshots.end(), [&](const auto& t) { return t.id == it->id; });
    if (task == snapshots.end() || !coordinator::is_terminal(task->status)) {
      ++it;
      continue;
    }
    // A command that finished or was stopped shows its end in the Background tasks dialog only.
    // One that failed (it could not run, or its time-out killed it half way) says so in the
    // transcript as well: the user who closed the dialog would otherwise never learn of it.
    if (task->status == coordinator::TaskStatus::Failed)
      show_reply(app, "Background task " + it->id + " (" + it->command + ") failed: " +
                          task->error.value_or("unknown error"), true);
    it = app.run_tasks.erase(it);
  }
}

CommandOutcome run_local_command(CommandContext& ctx, std::string_view name, std::string_view line) {
  if (name == "review") return review(ctx, line);
  if (name == "permissions") {
    auto command = parse_permissions_command(line);
    // Not one of its forms: the line is a prompt like any other.
    if (!command) return {std::string(line), std::nullopt, {}};
    if (!ctx.session.auto_mode_denials) {
      show_labelled(ctx.app, "permissions", "No auto-mode denials captured in this session.");
      return {};
    }
    PermissionsOutcome out = run_permissions_command(*ctx.session.auto_mode_denials, *command, ctx.turn_running);
    // A refused action says so in its own words ("! no pending denial ..."), under the same label.
    show_labelled(ctx.app, "permissions", std::move(out.text));
    return {std::nullopt, std::nullopt, std::move(out.replays)};
  }
  if (name == "prune" || name == "compact") {
    // The records of the session's own client take the request; its next model request acts on
    // it. A line that is none of the command's forms is a prompt like any other.
    const auto state = local_session::session_prune_state(ctx.session);
    if (!state) return {std::string(line), std::nullopt, {}};
    auto reply = engine::context_prune::run_context_command(*state, right_trimmed(line));
    if (!reply) return {std::string(line), std::nullopt, {}};
    show_labelled(ctx.app, name == "prune" ? "prune" : "local_command", std::move(*reply));
    return {};
  }
  if (name == "ceo") {
    auto command = commands::parse_ceo_command(right_trimmed(line));
    if (!command) return {std::string(line), std::nullopt, {}};
    // No line in the transcript: the full-screen header and the inline composer's badge name the mode.
    set_coordinator_mode(ctx.app, ctx.session, command->kind != commands::CeoCommand::Kind::Off);
    if (command->kind != commands::CeoCommand::Kind::Task) return {};
    return {std::move(command->task), std::nullopt, {}};
  }
  if (name == "goal") {
    auto prompt = goal_command(ctx.app, line);
    if (!prompt) return {};
    return {std::move(prompt->display), std::move(prompt->model_text), {}};
  }
  if (name == "fast") fast(ctx, line);
  if (name == "effort") effort(ctx, line);
  if (name == "hooks") hooks(ctx, line);
  if (name == "provider") provider(ctx, line);
  if (name == "context") context(ctx);
  if (name == "agent") agent(ctx, line);
  if (name == "cost") cost(ctx);
  if (name == "doctor") doctor(ctx);
  if (name == "vim") vim(ctx);
  if (name == "run") run(ctx, line);
  if (name == "config" || name == "settings") settings(ctx, line);
  if (name == "status") status(ctx);
  if (name == "rename") rename_session(ctx, line);
  if (name == "rewind" || name == "checkpoint") rewind(ctx);
  if (name == "teams") teams(ctx, line);
  return {};
}

}  // namespace tavik::tui::runner
