#pragma once
// Where a front end builds the engine that runs its prompt turns: the model provider from the
// launch options and the configuration, the configured MCP servers, and the turn executor with
// its tools, hooks, skills and permission brokers. The protocol host and the terminal interface
// both start their sessions through here, each adding only what belongs to its own road.

#include <filesystem>
#include <optional>
#include <functional>
#include <optional>

#include "agents/catalogue.hpp"
#include "coordinator/escalation_registry.hpp"
#include "coordinator/task_registry.hpp"
#include "engine/executor/session_hooks.hpp"
#include "engine/wiring/coordinator_switch.hpp"
#include "engine/wiring/session_cron.hpp"
#include "engine-core/query/hooks.hpp"
#include "session/prompt_executor.hpp"
#include "api/client.hpp"
#include "engine-core/client_chain/client_chain.hpp"
#include "protocol/session_offers.hpp"
#include "session/session_registry.hpp"
#include "session/system_prompt_cell.hpp"
#include "skills/skill_loader.hpp"
#include "skills/skill_registry.hpp"
#include "launch/launch_options.hpp"
#include "mcp/channel_gate.hpp"
#include "mcp/client.hpp"
#include "mcp/startup.hpp"
#include "engine-core/permission/auto_mode.hpp"
#include "engine-core/permission/channel_broker.hpp"
#include "permissions/client_asker.hpp"
#include "permissions/project_rules.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "plugins/local_plugins.hpp"
#include "tool/registry.hpp"
#include "tool/services.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::engine::wiring {

struct EngineSetup {
  std::filesystem::path working_dir;
  std::shared_ptr<session::SessionRegistry> registry;
  // The session options a front end shows, for the `config_option_update` reports of the turns;
  // empty: the catalogue as it stands at start, with each session's own permission mode.
  std::function<std::vector<protocol::ConfigOption>(std::string_view permission_mode)> config_options;
  // The configured MCP servers (--mcp-config, the environment, an approved .mcp.json); null: none.
  std::shared_ptr<mcp::McpClient> mcp_client;
  // The broker of a front end that drains its permission questions from a channel (the terminal
  // interface); turns that bring no permission asker ask through it. Null: no such front end.
  std::shared_ptr<permissions::ChannelPermissionBroker> channel_broker;
  // Called by Write and Edit before they change a file (the session's file history); null: none.
  std::shared_ptr<tool::PreWriteHook> pre_write_hook{};
  // The scheduled prompts of the front end's sessions; empty: none.
  SessionCron cron{};
  // Coordinator mode at start; none: TAVIK_COORDINATOR_MODE decides.
  std::optional<bool> coordinator_mode{};
  // Whether the front end takes a background agent's end to the model in a later turn. A front
  // end that runs one turn and ends (a background job's run) sets false: a background launch (an
  // agent, a shell command) is then refused, so the model runs it in the foreground instead of
  // losing its result.
  bool background_agents_reported = true;
  // The tasks and escalations of an engine this one replaces (a provider or model switch), so
  // the agents started before the switch still report their end and can still be answered;
  // null: new ones.
  coordinator::SharedTaskRegistry task_registry{};
  coordinator::SharedEscalationRegistry escalations{};
  // Where the engine keeps each turn's assembled system text, for a front end that reports its
  // size; null: kept nowhere.
  session::SharedSystemPromptCell system_prompt_cell{};
  // Where the front end's start-up lines below are logged, and their texts: each front end names
  // itself in them.
  std::string_view log_target = "tavik::engine::wiring";
  // The start-up log line that reports a default tool filter set by the environment.
  std::string_view tool_filter_log_text = "tavik: loaded default tool filter";
  // The start-up log line that says coordinator mode restricts the sub-agents' tools.
  std::string_view coordinator_log_text = "tavik: coordinator mode active \u2014 applying async_agent_filter to sub-agents";
  // For a front end that starts its MCP servers once the provider is built (so a provider that
  // cannot be built starts no server): called after the provider, its client takes the place of
  // `mcp_client`, and its error ends the build. Empty: `mcp_client` as given.
  std::function<async::Task<Result<mcp::SharedMcpClient>>()> start_mcp_servers{};
  // The session's local plugins (--plugin-dir), resolved by the front end, which also shows the
  // warnings for the directories left out: their agent types and skills load with the user's and
  // the project's, below them.
  std::vector<plugins::LocalPlugin> plugins{};
};

// The servers of the program's own MCP configuration (--mcp-config, --strict-mcp-config, the
// configuration files, a trusted project's approved .mcp.json), started one after another before
// the front end serves; null when none is configured. `channel_entries` are the session's
// approved channel entries (the ACP host has none). A server that fails ends the start-up.
// `watch` lets a front end show a server that is slow to answer.
async::Task<Result<mcp::SharedMcpClient>> start_configured_mcp_servers(const launch::LaunchOptions& options,
                                                                       const std::filesystem::path& working_dir,
                                                                       std::vector<mcp::ChannelEntry> channel_entries,
                                                                       mcp::StartWatch watch = {});

// The turn engine of a front end's sessions with what the front end wires around it. Building
// fails with a sentence that names the fix, for example "no model credentials found — set
// RIRADIDUD_API_KEY, DEEPSEEK_API_KEY, or OPENAI_API_KEY (with optional DEEPSEEK_BASE_URL /
// OPENAI_BASE_URL)".
struct BuiltPromptEngine {
  session::SharedPromptExecutor executor;
  std::string model;
  std::string source_label;
  config::ProviderFormat format = config::ProviderFormat::Riradidud;
  // The hooks of the settings files and the SessionStart texts the next prompt takes to the model,
  // for a front end that runs the session lifecycle hooks itself.
  engine::SharedHookRunner hooks;
  engine::executor::SharedSessionStartTexts session_start_texts;
  // The stored permission rules of each project the session works in, for a front end that tells
  // its user when a settings file could not supply them.
  permissions::project_rules::SharedProjectPolicies policies;
  // Calls refused while a session runs in auto mode (the channel broker's recorder).
  permissions::SharedAutoModeDenialRecorder auto_mode_denials;
  // The model client's pruning level, for a front end whose options steer it; null when the
  // chain has no pruning layer.
  std::shared_ptr<api::PruneState> prune_state;
  // The pruning records of one session's own client (its usage, its queued sweep and
  // compaction), for a front end that shows or steers one session; null when there is no
  // pruning layer.
  std::function<std::shared_ptr<api::PruneState>(const std::string& session_id)> session_prune_state;
  // The fast-mode switch the provider reads at every request, for a front end that persists it.
  FastModeCell fast_mode_cell;
  // Whether the provider reads the switch at all (the OpenAI API or the ChatGPT Codex backend).
  bool fast_mode_applies = false;
  // The retry layer's progress, for a front end that shows a request being retried.
  api::RetryNotifier retry_status;
  // The session's background work (agents launched by the Agent tool), for a front end that shows it.
  coordinator::SharedTaskRegistry task_registry;
  // Background workers' questions to the coordinator, for a front end that delivers them.
  coordinator::SharedEscalationRegistry escalations;
  // The session's coordinator mode (TAVIK_COORDINATOR_MODE at start), which a front end may
  // switch while it runs.
  SharedCoordinatorSwitch coordinator;
  // The spawner of the session's sub-agents, for a front end that starts one itself (/agent).
  std::shared_ptr<tool::SubAgentService> agent_spawner;
  // The session's loaded skills, for a front end that runs `/name` prompts as skill invocations.
  std::shared_ptr<skills::SkillRegistry> skills;
  // The conditional and nested skills still to come, for a front end that names the session
  // their `${VERADO_SESSION_ID}` expands to.
  skills::SharedSkillState skill_state;
  // The session's model client, for a front end's own one-off requests (the agents dialog's
  // generation of an agent).
  std::shared_ptr<api::ModelClient> model_client;
  // The names of the enabled tools the session's turns can run, in registration order (the agents
  // dialog offers them).
  std::vector<std::string> tool_names;
  // The session's tools and agent types as its turns see them, for a front end that reports what
  // the prompt is made of.
  std::shared_ptr<const tool::ToolRegistry> tools;
  std::shared_ptr<const agents::AgentRegistry> agent_types;
  // For a front end that answers the channel broker's questions: its person's asker with the
  // Notification hooks around it, and "allow always" answers stored among the project's rules
  // and in its settings file before the call goes on.
  std::function<async::Task<permissions::SharedClientPermissionAsker>(permissions::SharedClientPermissionAsker person,
                                                                      std::filesystem::path project_dir)>
      front_end_asker;
  // Every tool of the registry, enabled or not, whatever the filter. For the start-up logs.
  std::size_t registered_tool_count = 0;
  // Where generated images of the start directory go, when the model generates images natively.
  std::optional<std::filesystem::path> generated_images_dir;
  // The MCP client the engine calls: the setup's, or the one its `start_mcp_servers` started.
  mcp::SharedMcpClient mcp_client;
};
async::Task<Result<BuiltPromptEngine>> build_engine(const launch::LaunchOptions& options, const EngineSetup& setup);

// The provider this start would use: a custom provider from config.json (or its resolution
// error, passed on unchanged), else the first model key in the environment; kNoModelCredentials
// when there is neither.
Status check_model_credentials(const launch::LaunchOptions& options);

inline constexpr std::string_view kNoModelCredentials =
    "no model credentials found \u2014 set RIRADIDUD_API_KEY, DEEPSEEK_API_KEY, or OPENAI_API_KEY (with optional "
    "DEEPSEEK_BASE_URL / OPENAI_BASE_URL)";

}  // namespace tavik::engine::wiring
