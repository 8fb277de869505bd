#include "engine/wiring/session_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <variant>

#include "session/config_options.hpp"
#include "session/paths.hpp"
#include "config/agent_aliases.hpp"
#include "config/config_dir.hpp"
#include "config/preferences.hpp"
#include "config/env_api_keys.hpp"
#include "config/project_trust.hpp"
#include "config/provider_resolution.hpp"
#include "agents/catalogue.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/task_control.hpp"
#include "coordinator/team_manager.hpp"
#include "tools-core/powershell_tool.hpp"
#include "engine-core/client_chain/client_chain.hpp"
#include "engine-core/client_chain/construction_helpers.hpp"
#include "engine/executor/turn_executor.hpp"
#include "engine-core/permission/denial_store.hpp"
#include "engine/policy/builtin_registry.hpp"
#include "engine-core/prompt/coordinator_mode.hpp"
#include "engine-core/prompt/memory_services.hpp"
#include "engine/wiring/worker_router.hpp"
#include "mcp/descriptors.hpp"
#include "mcp/startup.hpp"
#include "platform/log/log.hpp"
#include "platform/text/join.hpp"
#include "skills/skill_loader.hpp"
#include "tool/filter_rules.hpp"
#include "workflow/launcher.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine::wiring {
namespace {

constexpr std::string_view kTarget = "tavik::engine::wiring";

// The session's coordinator switch with its default tool filter, read from the environment at
// start. The filter is logged only when it restricts something, under the front end's own text.
SharedCoordinatorSwitch load_coordinator_switch(bool coordinator_mode, std::string_view log_target,
                                                std::string_view log_text) {
  auto mode = std::make_shared<CoordinatorSwitch>(coordinator_mode, env::get("TAVIK_ALLOW_TOOLS"),
                                                  env::get("TAVIK_DENY_TOOLS"));
  const tool::ToolFilter filter = tool::filter::shared_filter_snapshot(mode->conversation_filter());
  const auto allowed = tool::filter::allowed_tool_names(filter);
  const auto denied = tool::filter::denied_tool_names(filter);
  if (allowed || !denied.empty())
    log::info(log_target, log_text,
              {{"allow", allowed ? text::join(*allowed, ",") : std::string("*")}, {"deny", text::join(denied, ",")}});
  return mode;
}

async::Task<permissions::SharedClientPermissionAsker> wrap_front_end_asker(
    engine::SharedHookRunner hooks, permissions::project_rules::SharedProjectPolicies policies,
    permissions::SharedClientPermissionAsker person, std::filesystem::path project_dir) {
  permissions::SharedPolicyStore policy;
  if (policies) policy = co_await policies->for_project(project_dir);
  co_return engine::executor::front_end_asker(std::move(person), std::move(hooks), std::move(policy),
                                              std::move(project_dir));
}

}  // namespace

async::Task<Result<mcp::SharedMcpClient>> start_configured_mcp_servers(const launch::LaunchOptions& options,
                                                                       const std::filesystem::path& working_dir,
                                                                       std::vector<mcp::ChannelEntry> channel_entries,
                                                                       mcp::StartWatch watch) {
  co_return co_await mcp::start_mcp_servers(
      std::move(channel_entries),
      mcp::McpConfigInputs{working_dir, options.mcp_configs, options.strict_mcp_config,
                           config::is_project_trusted(working_dir), mcp::McpConfigEnvironment::from_process()},
      std::move(watch));
}

Status check_model_credentials(const launch::LaunchOptions& options) {
  const auto config_dir = config::resolve_config_dir();
  auto resolution = config::resolve_custom_provider(config_dir, options.provider);
  if (auto* error = std::get_if<Error>(&resolution)) return std::move(*error);
  if (std::holds_alternative<config::ResolvedCustomProvider>(resolution)) return ok_status();
  log::debug(kTarget,
             "tavik-cli: no tavik config found, falling back to env vars (RIRADIDUD_API_KEY / DEEPSEEK_API_KEY / "
             "OPENAI_API_KEY)");
  for (std::string_view key : {"RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY"}) {
    if (config::env_key_present(key)) return ok_status();
  }
  return Error(std::string(kNoModelCredentials));
}

async::Task<Result<BuiltPromptEngine>> build_engine(const launch::LaunchOptions& options, const EngineSetup& setup) {
  // In coordinator mode the conversation keeps to the coordinator's tools and hands every Agent
  // call to a background worker with the workers' tools. The user may switch it while the
  // session runs; a rebuilt engine keeps the mode the session was in. Its filter is reported
  // before the provider is built.
  const bool coordinator = setup.coordinator_mode.value_or(engine::coordinator_mode::is_enabled());
  SharedCoordinatorSwitch coordinator_switch = load_coordinator_switch(coordinator, setup.log_target, setup.tool_filter_log_text);
  if (auto st = check_model_credentials(options); !st) co_return std::move(st).error();
  auto built = co_await engine::wiring::build_provider(
      engine::wiring::LaunchOptions{options.provider, options.model, setup.working_dir.string()});
  if (!built) co_return std::move(built).error();
  // The workers' tools are narrowed from here on (the spawner below asks the switch for them).
  if (coordinator) log::info(setup.log_target, setup.coordinator_log_text);
  mcp::SharedMcpClient mcp_client = setup.mcp_client;
  if (setup.start_mcp_servers) {
    auto started = co_await setup.start_mcp_servers();
    if (!started) co_return std::move(started).error();
    mcp_client = std::move(started).value();
  }

  // The agent types of the plugins', the user's and the project's folders, read once for the session.
  auto agent_types = std::make_shared<const agents::AgentRegistry>(
      agents::load_agent_definitions(setup.working_dir, config::resolve_config_dir(), setup.plugins));
  const bool use_worktree = config::read_coordinator_use_worktree();
  auto registry = tool_registry::build_default_registry(
      {use_worktree, agent_types,
       [working_dir = setup.working_dir, plugins = setup.plugins] {
         return agents::load_agent_definitions(working_dir, config::resolve_config_dir(), plugins);
       }});
  engine::TurnExecutorOptions engine_options;
  engine_options.sessions_root = session::projects_dir();
  // The executor takes the model, client, compactors and image options of the session's
  // configuration once, when it is wired; a switch builds a new engine from a new configuration.
  const auto runtime = engine::wiring::runtime_model::read_config(*built->runtime_config);
  engine_options.model_name = runtime.model;
  engine_options.title_model = built->small_model;
  engine_options.model_client = runtime.client;
  engine_options.primary_compactor = runtime.primary_compactor;
  engine_options.secondary_compactor = runtime.fallback_compactor;
  engine_options.tools = std::shared_ptr<const tool::ToolRegistry>(registry, &registry->tools);
  engine_options.fallback_broker = registry->broker;
  engine_options.channel_broker = setup.channel_broker;
  // A job's worktree has only what is committed: an untracked settings file, the local one and
  // edits not yet committed stay in the folder it was started in, and they are what the user
  // relies on there. So the worktree, and every folder in it, is judged by that folder's rules and
  // hooks.
  permissions::project_rules::RulesFolder rules_folder;
  if (options.rules_dir_text && !options.rules_dir_text->empty()) {
    rules_folder = [origin = std::filesystem::path(*options.rules_dir_text),
                    worktree = setup.working_dir.lexically_normal()](const std::filesystem::path& dir) {
      const std::filesystem::path asked = dir.lexically_normal();
      auto [mismatch, rest] = std::mismatch(worktree.begin(), worktree.end(), asked.begin(), asked.end());
      const bool inside = mismatch == worktree.end() || (std::next(mismatch) == worktree.end() && mismatch->empty());
      if (!inside) return asked;
      std::filesystem::path mapped = origin;
      for (; rest != asked.end(); ++rest) {
        if (!rest->empty()) mapped /= *rest;
      }
      return mapped;
    };
  }
  // A session's project rules count only when its own folder is trusted, like its hooks; the
  // deny rules of the user's own settings file and of the `--settings` values count everywhere.
  {
    permissions::project_rules::PolicySources sources;
    sources.trusted = [](const std::filesystem::path& dir) { return config::is_project_trusted(dir); };
    sources.user_settings = config::resolve_config_dir() / config::kSettingsFileName;
    sources.cli_settings = options.settings;
    // A relative `--settings` file is named from where the work was started.
    sources.cli_base = rules_folder ? std::filesystem::path(*options.rules_dir_text) : setup.working_dir;
    sources.variables = options.rule_variables;
    sources.rules_folder = rules_folder;
    engine_options.policies = std::make_shared<permissions::project_rules::ProjectPolicies>(std::move(sources));
  }
  engine_options.auto_mode_denials = permissions::denial_store::make();
  engine_options.sessions = setup.registry;
  // A broken-off answer is sent again only while two idle deadlines have not passed since its
  // first attempt: with the default deadline a stall costs ten minutes at most, not fifteen.
  engine_options.stream_replay_window = 2 * engine::wiring::stream_idle_timeout();
  engine_options.mcp_client = mcp_client;
  engine_options.tool_filter = coordinator_switch->conversation_filter();
  engine_options.coordinator_switch = coordinator_switch->flag();
  engine_options.use_worktree = use_worktree;
  engine_options.system_prompt_cell = setup.system_prompt_cell;
  // A session's images go under its own working directory's setting.
  if (runtime.image_generation) {
    engine_options.generated_images_root = [](const std::filesystem::path& cwd) {
      return config::generated_images_dir(cwd);
    };
  }
  // Hook settings are read at every event, so hooks added while the session runs apply too.
  engine_options.hooks = engine::settings_hook_runner(engine_options.sessions_root, rules_folder);
  // Instruction files and the memory section are read afresh at every prompt assembly.
  // Only the tools this session's turns can run: the agents dialog offers these to new agents,
  // and a tool the turn holds back (PowerShell without pwsh, WebSearch or Mcp without what they
  // need) would give an agent a tool that never works. The session's own allow and deny lists
  // are left out: they bind this session, not the agents written from it.
  std::vector<std::string> runnable_names;
  // Coordinator mode tells the model which tools its workers have: those a background worker is
  // given, not the names of tools this build lacks or keeps from workers, which they could only
  // fail to call.
  std::vector<std::string> worker_names;
  {
    const bool web_search = runtime.client->uses_chatgpt_backend();
    const tool::ToolFilter runnable = engine::executor::session_turn_tool_filter(nullptr, web_search, mcp_client != nullptr);
    const tool::ToolFilter worker = coordinator::worker_tool_filter(
        tool::filter::allow_only(tool::filter::worker_tool_names()),
        {web_search, false, tools_core::powershell_installed(), true});
    for (const tool::SharedTool& t : registry->tools.tools()) {
      if (!t->is_enabled()) continue;
      if (tool::filter::allows_tool(runnable, t->name(), t->aliases())) runnable_names.emplace_back(t->name());
      if (tool::filter::allows_tool(worker, t->name(), t->aliases())) worker_names.emplace_back(t->name());
    }
  }
  auto prompt_services = std::make_shared<engine::InstructionAndMemoryServices>();
  prompt_services->worker_tools = std::move(worker_names);
  engine_options.prompt_services = std::move(prompt_services);
  // The skills of the plugins', the user's and the project's directories, loaded before the first
  // prompt.
  auto skills = std::make_shared<skills::SkillRegistry>();
  engine_options.skill_state = co_await skills::skill_loader::load_skills(
      {config::resolve_config_dir().string(), setup.working_dir.string(), "", setup.plugins}, skills);
  engine_options.tool_services.skill_registry = skills;
  engine_options.tool_services.pre_write_hook = setup.pre_write_hook;
  engine_options.tool_services.cron_store = setup.cron.store;
  engine_options.cron_prompts = setup.cron.prompts;
  engine_options.session_start_texts = std::make_shared<engine::executor::SessionStartTexts>();
  engine_options.config_options = setup.config_options;
  if (!engine_options.config_options) {
    engine_options.config_options = [shown = session::session_config_options()](std::string_view permission_mode) {
      return session::options_for_session(shown, permission_mode);
    };
  }
  // Sub-agents run on the session's own tools and client; background ones are tracked in the
  // task registry, whose notifications each next prompt carries to the model.
  auto task_registry = setup.task_registry ? setup.task_registry : coordinator::new_task_registry();
  coordinator::SharedEscalationRegistry escalations =
      setup.escalations ? setup.escalations : std::make_shared<coordinator::EscalationRegistry>();
  std::shared_ptr<tool::SubAgentService> agent_spawner;
  {
    auto workers = std::make_shared<coordinator::WorkerEngine>();
    workers->tools = engine_options.tools;
    workers->client = built->client;
    workers->model = built->model;
    workers->fallback_broker = registry->broker;
    workers->policies = engine_options.policies;
    workers->hooks = engine_options.hooks;
    workers->pre_write_hook = setup.pre_write_hook;
    workers->session_filter = [coordinator_switch] { return coordinator_switch->worker_filter(); };
    // The user's routes of agent types, categories and model names (agents.json), and the
    // configured provider's model profiles.
    if (built->source_label != "env") workers->provider_name = built->source_label;
    workers->routes = config::read_agents_json();
    workers->model_roles = built->model_profiles;
    // A worker that names another of the user's custom providers runs on a client built for it.
    workers->model_router = build_worker_router(built->runtime_config, built->fast_mode_cell, workers->routes,
                                                config::resolve_config_dir());
    workers->escalations = escalations;
    workers->coordinator_switch = engine_options.coordinator_switch;
    workers->isolate_implementation_workers = use_worktree;
    std::shared_ptr<const coordinator::WorkerEngine> shared_workers = std::move(workers);
    agent_spawner = std::make_shared<coordinator::CoordinatorSubAgentSpawner>(shared_workers, task_registry,
                                                                             setup.background_agents_reported);
    engine_options.tool_services.agent_spawner = agent_spawner;
    // Teammates run on the same tools and client, tracked in the same registry.
    engine_options.tool_services.team_manager =
        std::make_shared<coordinator::CoordinatorTeamManager>(shared_workers, task_registry);
  }
  engine_options.task_registry = task_registry;
  // Workflow runs are tasks of the same registry; the JavaScript runs in a helper process started
  // only when a workflow runs.
  {
    workflow::Launcher::Options launcher;
    launcher.working_dir = setup.working_dir;
    launcher.config_dir = config::resolve_config_dir();
    launcher.registry = task_registry;
    launcher.policies = engine_options.policies;
    engine_options.tool_services.workflow_launcher = std::make_shared<workflow::Launcher>(std::move(launcher));
  }
  engine_options.tool_services.task_control =
      std::make_shared<coordinator::RegistryTaskControl>(task_registry, escalations, setup.background_agents_reported);
  // Questions of background workers reach the conversation with each prompt (and, in the
  // interface, as a turn of their own while idle); ResolveEscalation answers them.
  engine_options.escalations = escalations;
  engine_options.tool_services.escalation_resolver =
      std::make_shared<coordinator::RegistryEscalationResolver>(escalations);
  BuiltPromptEngine out;
  out.task_registry = task_registry;
  out.escalations = escalations;
  out.coordinator = coordinator_switch;
  out.agent_spawner = agent_spawner;
  out.hooks = engine_options.hooks;
  out.policies = engine_options.policies;
  out.session_start_texts = engine_options.session_start_texts;
  out.auto_mode_denials = engine_options.auto_mode_denials;
  out.skills = skills;
  out.skill_state = engine_options.skill_state;
  out.prune_state = built->client->prune_state();
  out.fast_mode_cell = built->fast_mode_cell;
  out.fast_mode_applies = built->fast_mode_applies;
  out.retry_status = built->retry_status;
  out.front_end_asker = [hooks = engine_options.hooks, policies = engine_options.policies](
                            permissions::SharedClientPermissionAsker person, std::filesystem::path project_dir) {
    return wrap_front_end_asker(hooks, policies, std::move(person), std::move(project_dir));
  };
  // Counted before the options move into the executor.
  out.registered_tool_count = registry->tools.tools().size();
  out.mcp_client = mcp_client;
  auto executor = std::make_shared<engine::TurnExecutor>(std::move(engine_options));
  std::weak_ptr<engine::TurnExecutor> weak_executor = executor;
  out.session_prune_state = [weak_executor](const std::string& session_id) -> std::shared_ptr<api::PruneState> {
    auto executor = weak_executor.lock();
    return executor ? executor->session_prune_state(session_id) : nullptr;
  };
  out.executor = session::SharedPromptExecutor(std::move(executor));
  out.model = runtime.model;
  out.source_label = runtime.provider;
  out.format = built->format;
  out.generated_images_dir = runtime.generated_images_dir;
  out.model_client = built->client;
  out.tool_names = std::move(runnable_names);
  out.tools = std::shared_ptr<const tool::ToolRegistry>(registry, &registry->tools);
  out.agent_types = agent_types;
  co_return out;
}

}  // namespace tavik::engine::wiring
