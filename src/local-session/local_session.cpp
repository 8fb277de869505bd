#include "local-session/local_session.hpp"

#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "config/preferences.hpp"
#include "config/project_trust.hpp"
#include "cron/tasks.hpp"
#include "engine/wiring/session_engine.hpp"
#include "engine/wiring/session_opening.hpp"
#include "engine/executor/file_history_hook.hpp"
#include "engine-core/prompt/coordinator_mode.hpp"
#include "engine-core/permission/channel_answers.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"
#include "platform/process/inherited_env.hpp"
#include "platform/text/text.hpp"
#include "session/paths.hpp"
#include "session/session_meta.hpp"
#include "session/session_load.hpp"
#include "tool/sub_agents_switch.hpp"
#include "local-session/session_hooks.hpp"
#include "hooks/events.hpp"
#include "oauth/authorize_request.hpp"

namespace tavik::local_session {
namespace {

constexpr std::string_view kTarget = "tavik::tui::wiring";
constexpr std::string_view kToolFilterLogText = "tavik: loaded default tool filter (tui)";
constexpr std::string_view kCoordinatorLogText =
    "tavik: coordinator mode active \u2014 applying async_agent_filter to sub-agents (tui)";
constexpr engine::wiring::StepLog kResumedModeMatched{kTarget,
                                                      "tavik: matched coordinator mode for resumed session before wiring"};
constexpr engine::wiring::StepLog kInitialModeNotPersisted{kTarget, "tavik: failed to persist initial session mode"};
// A verifier of the shape sign-in generates; used only for the start-up check of the digest.
constexpr std::string_view kPkceSelfCheckVerifier = "tavik-start-up-check-verifier-0123456789-abcdefghij";

std::string still_active_text(const std::string& id) {
  return "session " + id + " is still active; resume only supports stopped sessions";
}

// "server:docs, plugin:alpha@tools": the channel entries as the start-up log names them.
std::string channel_entries_text(const std::vector<mcp::ChannelEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ", ";
    out += e.kind == mcp::ChannelEntry::Kind::Plugin ? "plugin:" + e.name + "@" + e.marketplace : "server:" + e.name;
  }
  return out;
}

// The configured MCP servers of the session, the approved channel entries named first.
async::Task<Result<mcp::SharedMcpClient>> start_session_mcp_servers(launch::LaunchOptions options,
                                                                    std::filesystem::path working_dir,
                                                                    mcp::StartWatch watch) {
  if (!options.channels.empty()) {
    log::info(kTarget, "tavik: loaded MCP channel session opt-in entries",
              {{"channels", channel_entries_text(options.channels)}});
  }
  std::vector<mcp::ChannelEntry> channels = options.channels;
  co_return co_await engine::wiring::start_configured_mcp_servers(options, working_dir, std::move(channels),
                                                                  std::move(watch));
}

// The session's active lock, or why the interface cannot open the session.
Result<std::shared_ptr<session::ActiveSessionLock>> hold_session(const std::filesystem::path& projects_dir,
                                                                 const std::string& cwd, const std::string& id) {
  session::ActiveLockOutcome outcome = session::acquire_active_lock(projects_dir, cwd, id);
  if (outcome.busy()) return Error(still_active_text(id));
  if (const Error* error = outcome.error()) return *error;
  return std::make_shared<session::ActiveSessionLock>(std::move(*outcome.lock()));
}

// The skill state starts without a session; the skills registered during turns name this one.
void name_skill_session(const LocalEngineSession& session) {
  if (!session.skill_state) return;
  std::lock_guard lock(session.skill_state->mutex);
  session.skill_state->session_id = session.session_id;
}

// What the session keeps of the engine it runs on, at its start and after a switch. The engine
// keeps its source label, its recorder of auto-mode denials and its front-end asker for the caller.
void take_engine(LocalEngineSession& session, engine::wiring::BuiltPromptEngine& engine) {
  session.executor = std::move(engine.executor);
  session.retry_status = engine.retry_status;
  session.task_registry = engine.task_registry;
  session.escalations = engine.escalations;
  session.coordinator = engine.coordinator;
  session.agent_spawner = engine.agent_spawner;
  session.hooks = std::move(engine.hooks);
  session.policies = engine.policies;
  session.session_start_texts = std::move(engine.session_start_texts);
  session.skills = std::move(engine.skills);
  session.skill_state = std::move(engine.skill_state);
  session.model = std::move(engine.model);
  session.provider_format = engine.format;
  session.model_client = std::move(engine.model_client);
  session.tool_names = std::move(engine.tool_names);
  session.tools = std::move(engine.tools);
  session.agent_types = std::move(engine.agent_types);
  session.fast_mode_cell = engine.fast_mode_cell;
  session.fast_mode_available = engine.fast_mode_applies;
  session.prune_state_of = engine.session_prune_state;
  session.auto_mode_denials = std::dynamic_pointer_cast<permissions::AutoModeDenialStore>(engine.auto_mode_denials);
}

}  // namespace

std::filesystem::path resolve_working_dir(const launch::LaunchOptions& options) {
  // An empty text names no directory: every relative path the session and its tools resolve
  // would resolve against nothing, so it counts as no text given.
  if (options.working_dir_text && !options.working_dir_text->empty()) return *options.working_dir_text;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return ".";
  return cwd;
}

PermissionModeCell::PermissionModeCell(std::shared_ptr<session::SessionRegistry> registry, std::string session_id,
                                       permissions::PermissionMode mode)
    : mode_(mode), registry_(std::move(registry)), session_id_(std::move(session_id)) {
  if (registry_) registry_->set_config_value(session_id_, std::string(permissions::permission_mode_name(mode)));
}

void PermissionModeCell::set(permissions::PermissionMode mode) {
  std::lock_guard lock(mirror_mutex_);
  mode_.set(mode);
  if (registry_) registry_->set_config_value(session_id_, std::string(permissions::permission_mode_name(mode)));
}

permissions::PermissionMode PermissionModeCell::get() const { return mode_.get(); }

permissions::PermissionModeReader PermissionModeCell::reader() const { return mode_.reader(); }

void PermissionModeCell::rebind(std::string session_id) {
  std::lock_guard lock(mirror_mutex_);
  session_id_ = std::move(session_id);
  if (registry_)
    registry_->set_config_value(session_id_, std::string(permissions::permission_mode_name(mode_.get())));
}

session::FileHistoryStore file_history_store(const LocalEngineSession& session) {
  return session::FileHistoryStore{session.projects_dir, session.working_dir, session.cwd, session.session_id};
}

std::optional<std::string> adopt_stored_title(const LocalEngineSession& session) {
  auto meta = session::read_session_meta(session.projects_dir, session.cwd, session.session_id);
  if (!meta || !meta->title || text::is_blank(*meta->title)) return std::nullopt;
  if (session.registry) session.registry->set_title(session.session_id, *meta->title);
  return meta->title;
}

Status rename_session(const LocalEngineSession& session, const std::string& name) {
  if (Status st = session::write_session_title(session.projects_dir, session.cwd, session.session_id, name); !st)
    return st;
  if (session.registry) session.registry->name_session(session.session_id, name);
  return ok_status();
}

std::shared_ptr<api::PruneState> session_prune_state(const LocalEngineSession& session) {
  return session.prune_state_of ? session.prune_state_of(session.session_id) : nullptr;
}

async::Task<Result<LocalEngineSession>> wire_tui_session(launch::LaunchOptions options, LocalSessionUse use) {
  const std::filesystem::path working_dir = resolve_working_dir(options);
  const std::string cwd = fs::path_display(working_dir);
  const std::filesystem::path projects_dir = session::projects_dir();

  auto registry = std::make_shared<session::SessionRegistry>();
  registry->mark_initialized();
  // The sub-agents switch the settings dialog saved holds from the next start on.
  tool::set_sub_agents_enabled(config::read_sub_agents_enabled());

  // A resumed session goes on in the mode it was stored with, whatever the environment says: the
  // whole wiring (the tool filters, the sub-agents, the session's mode) follows the stored one.
  bool coordinator = engine::coordinator_mode::is_enabled();
  std::optional<std::string> resumed_mode_notice;
  if (options.resume_session_id) {
    const std::string& id = *options.resume_session_id;
    const std::optional<std::string> stored = session::read_session_mode(projects_dir, cwd, id);
    engine::coordinator_mode::ModeSwitch matched = engine::coordinator_mode::mode_switch_notice(coordinator, stored);
    if (matched.notice) {
      coordinator = matched.on;
      log::info(kResumedModeMatched.target, kResumedModeMatched.text,
                {{"session_id", id}, {"mode", *stored}, {"warning", *matched.notice}});
      resumed_mode_notice = std::move(matched.notice);
    }
  }

  // The engine asks this interface's person through a channel broker whose inbox is answered
  // below, through the permission modal.
  auto [query_sender, query_inbox] = async::channel<permissions::PermissionQuery>();
  auto channel_broker = std::make_shared<permissions::ChannelPermissionBroker>(std::move(query_sender));
  // Write and Edit back a file up in the session's file history before they change it; the
  // session is named below, once it is created or loaded.
  auto file_history = std::make_shared<session::FileHistoryTracker>(
      session::FileHistoryStore{projects_dir, working_dir, cwd, std::string()});
  engine::wiring::EngineSetup setup{working_dir, registry, {}, nullptr, channel_broker};
  setup.coordinator_mode = coordinator;
  // The MCP servers start once the provider is built: a provider that cannot be built starts no
  // server. The approved channel entries decide which stdio servers may push channel messages.
  setup.start_mcp_servers = [&options, working_dir, watch = use.mcp_watch] {
    return start_session_mcp_servers(options, working_dir, watch);
  };
  setup.tool_filter_log_text = kToolFilterLogText;
  setup.log_target = kTarget;
  setup.coordinator_log_text = kCoordinatorLogText;
  setup.pre_write_hook = std::make_shared<engine::executor::FileHistoryWriteHook>(file_history);
  setup.cron = engine::wiring::start_session_cron(working_dir);
  setup.background_agents_reported = use.background_agents_reported;
  setup.system_prompt_cell = std::make_shared<session::SystemPromptCell>();
  // A plugin directory that cannot be used is left out with a warning; the session goes on.
  plugins::LocalPlugins local_plugins = engine::wiring::resolve_launch_plugins(options, kTarget);
  setup.plugins = local_plugins.plugins;
  auto engine = co_await engine::wiring::build_engine(options, setup);
  if (!engine) co_return std::move(engine).error();
  if (engine->generated_images_dir) {
    log::info(kTarget, "tavik-cli: enabling image_generation built-in tool",
              {{"provider", engine->source_label},
               {"model", engine->model},
               {"output_base", fs::path_display(*engine->generated_images_dir)}});
  }

  LocalEngineSession out;
  out.plugins = std::move(local_plugins.plugins);
  out.startup_warnings = std::move(local_plugins.warnings);
  // A hand-written task the scheduler cannot run is kept in its file; the user is told which one,
  // or it would just never fire.
  if (!cron::cron_disabled()) {
    for (auto& text : cron::unreadable_task_warnings(working_dir)) out.startup_warnings.push_back(std::move(text));
  }
  // An agent file with a mistake is left out of the session's agent types; the user is told which
  // file and what to change, or the agent would just be missing from /agents and the Agent tool.
  // The engine read the agent folders once for the session; its registry holds what it left out.
  if (engine->agent_types) {
    for (const agents::AgentFileProblem& problem : engine->agent_types->problems()) {
      out.startup_warnings.push_back(problem.message);
    }
  }
  out.background_agents_reported = use.background_agents_reported;
  out.projects_dir = projects_dir;
  out.cwd = cwd;
  out.working_dir = working_dir;
  out.cron = setup.cron;
  out.channel_broker = channel_broker;
  out.registry = registry;
  out.file_history = file_history;
  out.system_prompt_cell = setup.system_prompt_cell;
  out.mcp_client = engine->mcp_client;
  out.mcp_config =
      mcp::McpConfigInputs{working_dir, options.mcp_configs, options.strict_mcp_config,
                           config::is_project_trusted(working_dir), mcp::McpConfigEnvironment::from_process()};
  take_engine(out, *engine);
  out.provider = options.provider;
  // A custom provider chosen in config.json names itself, for the header and the banner.
  if (!out.provider && engine->source_label != "env") out.provider = engine->source_label;

  if (options.resume_session_id) {
    const std::string& id = *options.resume_session_id;
    auto locked = hold_session(projects_dir, cwd, id);
    if (!locked) co_return std::move(locked).error();
    out.active_lock = std::move(*locked);
    auto loaded = session::load_session(*registry, projects_dir, id, cwd, {});
    if (!loaded) co_return Error("failed to resume session " + id + ": " + loaded.error().message);
    out.session_id = loaded->session_id;
    adopt_stored_title(out);
    out.resumed_rows = registry->transcript(out.session_id);
    if (resumed_mode_notice) out.session_start_messages.push_back(std::move(*resumed_mode_notice));
    log::info(kTarget, "tavik: resumed session from disk",
              {{"session_id", out.session_id}, {"transcript_len", std::to_string(out.resumed_rows ? out.resumed_rows->size() : 0)}});
  } else {
    out.session_id = registry->create_session(cwd, {}).session_id;
    auto locked = hold_session(projects_dir, cwd, out.session_id);
    if (!locked) co_return std::move(locked).error();
    out.active_lock = std::move(*locked);
  }

  name_skill_session(out);
  file_history->rebind(file_history_store(out));
  engine::wiring::record_session_mode(registry.get(), projects_dir, cwd, out.session_id,
                                      out.coordinator && out.coordinator->on(), kInitialModeNotPersisted);
  process::set_inherited_variable("TAVIK_SESSION_ID", out.session_id);

  auto [modal_asker, inbox] = new_permission_channel();
  out.permission_inbox = std::move(inbox);
  out.permission_mode_cell = std::make_shared<PermissionModeCell>(
      registry, out.session_id, options.permission_mode.value_or(permissions::PermissionMode::Default));
  channel_broker->set_session_id(out.session_id);
  channel_broker->set_auto_mode(engine->auto_mode_denials, out.permission_mode_cell->reader());
  permissions::SharedClientPermissionAsker person =
      co_await engine->front_end_asker(std::move(modal_asker), working_dir);
  async::spawn(permissions::answer_queries(std::move(query_inbox), std::move(person))).detach();

  auto channel = session::new_session_update_channel();
  out.publisher = std::move(channel.publisher);
  out.updates = std::move(channel.receiver);

  out.inline_mode = options.ui_mode == launch::UiMode::Inline;
  out.effort = options.effort;
  out.permission_mode = options.permission_mode;
  out.launch = options;
  // The sign-in's code challenge is checked once at start-up on a fixed verifier, so a broken
  // digest shows in the log before anyone tries to sign in.
  const bool pkce_ready = !oauth::pkce_challenge(kPkceSelfCheckVerifier).empty();
  log::info(kTarget, "tavik: built local TUI engine session (skipping ACP stdio loop)",
            {{"tools", std::to_string(engine->registered_tool_count)},
             {"session_id", out.session_id},
             {"cwd", cwd},
             {"sandbox_platform", "Linux"},
             {"hook_event_count", std::to_string(hooks::kHookEventCount)},
             {"initial_mcp_status", "Pending"},
             {"pkce_ready", pkce_ready ? "true" : "false"}});
  co_return out;
}

engine::wiring::EngineSetup rebuild_setup(const LocalEngineSession& session) {
  engine::wiring::EngineSetup setup{
      session.working_dir, session.registry, {}, session.mcp_client, session.channel_broker};
  setup.tool_filter_log_text = kToolFilterLogText;
  setup.log_target = kTarget;
  setup.coordinator_log_text = kCoordinatorLogText;
  if (session.file_history)
    setup.pre_write_hook = std::make_shared<engine::executor::FileHistoryWriteHook>(session.file_history);
  setup.cron = session.cron;
  if (session.coordinator) setup.coordinator_mode = session.coordinator->on();
  setup.background_agents_reported = session.background_agents_reported;
  setup.task_registry = session.task_registry;
  setup.escalations = session.escalations;
  setup.system_prompt_cell = session.system_prompt_cell;
  setup.plugins = session.plugins;
  return setup;
}

// A switch builds the whole engine again rather than swapping the model's settings under it: a
// new provider or model changes more than the client (which tools can run, such as WebSearch;
// whether fast mode is offered; the context window the guards count against), and an engine
// built for the old one would offer the model what the new one cannot do. A turn already running
// keeps the engine it started on.
async::Task<Result<engine::wiring::BuiltPromptEngine>> rebuild_engine(engine::wiring::EngineSetup setup) {
  const launch::LaunchOptions options;
  co_return co_await engine::wiring::build_engine(options, setup);
}

void adopt_engine(LocalEngineSession& session, engine::wiring::BuiltPromptEngine engine) {
  // SessionStart texts still waiting for the session's first prompt go with it to the new engine.
  if (session.session_start_texts && engine.session_start_texts) {
    auto waiting = session.session_start_texts->take(session.session_id);
    if (!waiting.empty()) engine.session_start_texts->add(session.session_id, std::move(waiting));
  }
  take_engine(session, engine);
  name_skill_session(session);
  session.provider = engine.source_label != "env" ? std::optional<std::string>(engine.source_label) : std::nullopt;
  if (session.channel_broker) {
    session.channel_broker->set_auto_mode(engine.auto_mode_denials,
                                          session.permission_mode_cell ? session.permission_mode_cell->reader()
                                                                       : permissions::PermissionModeReader());
  }
  log::info(kTarget, "tavik: rebuilt the TUI engine for a provider or model switch",
            {{"session_id", session.session_id}, {"model", session.model}});
}

async::Task<Result<LocalEngineSession>> wire_interface_session(launch::LaunchOptions options, LocalSessionUse use) {
  std::optional<Result<LocalEngineSession>> session;
  try {
    session.emplace(co_await wire_tui_session(std::move(options), std::move(use)));
    // The mode notice of a resumed session comes first, then what the SessionStart hooks said.
    if (*session) {
      for (auto& text : co_await run_session_start_hooks(**session)) {
        (*session)->session_start_messages.push_back(std::move(text));
      }
    }
  } catch (const std::exception& e) {
    if (async::is_cancellation(std::current_exception())) throw;
    session.emplace(Error(std::string("failed to start the engine session: ") + e.what()));
  }
  co_return std::move(*session);
}

}  // namespace tavik::local_session
