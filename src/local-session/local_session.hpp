#pragma once
// The in-process engine session a front end drives inside its own process: the terminal
// interface, and a background job's worker, which runs the job's turn on it. It is the same engine
// the `--acp` host serves, with its session-update channel and its permission inbox held by the
// front end instead of a protocol loop.
//
// `wire_tui_session` creates a new session, or loads a stored one for `resume_session_id`,
// builds the provider, the MCP clients, the tools and the turn executor, and returns everything in
// one record that the front end owns until it ends. It fails when the provider cannot be built, an
// MCP server fails to start or the stored session cannot be loaded; the interface has not taken
// the terminal then, and the error is printed on it as it is.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/catalogue.hpp"
#include "api/client.hpp"
#include "api/retry.hpp"
#include "config/provider_resolution.hpp"
#include "coordinator/escalation_registry.hpp"
#include "coordinator/task_registry.hpp"
#include "engine/wiring/coordinator_switch.hpp"
#include "engine/wiring/session_cron.hpp"
#include "engine/wiring/session_engine.hpp"
#include "engine/executor/session_hooks.hpp"
#include "engine-core/permission/channel_broker.hpp"
#include "engine-core/permission/denial_store.hpp"
#include "engine-core/query/hooks.hpp"
#include "launch/launch_options.hpp"
#include "mcp/client.hpp"
#include "mcp/config.hpp"
#include "mcp/startup.hpp"
#include "permissions/permission_mode.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "plugins/local_plugins.hpp"
#include "protocol/session_update.hpp"
#include "session/active_lock.hpp"
#include "session/file_history_tracker.hpp"
#include "session/prompt_executor.hpp"
#include "session/publisher.hpp"
#include "session/session_registry.hpp"
#include "session/system_prompt_cell.hpp"
#include "session/transcript_entry.hpp"
#include "skills/skill_loader.hpp"
#include "skills/skill_registry.hpp"
#include "tool/registry.hpp"
#include "tool/sub_agent.hpp"
#include "local-session/permission_channel.hpp"
#include "permissions/mode_cell.hpp"

namespace tavik::local_session {

// The permission mode the interface shows and the engine reads at every question. The engine
// reads it from the session's record in the registry, so a change is written there too.
class PermissionModeCell {
 public:
  PermissionModeCell(std::shared_ptr<session::SessionRegistry> registry, std::string session_id,
                     permissions::PermissionMode mode);
  void set(permissions::PermissionMode mode);
  permissions::PermissionMode get() const;
  // What the permission broker holds to learn the mode at each question; it keeps the mode's
  // cell alive on its own.
  permissions::PermissionModeReader reader() const;
  // The session the mode belongs to changed (a resume).
  void rebind(std::string session_id);

 private:
  permissions::PermissionModeCell mode_;
  // Orders the registry's copies as the changes were made, and guards the session they go to.
  mutable std::mutex mirror_mutex_;
  std::shared_ptr<session::SessionRegistry> registry_;
  std::string session_id_;
};

struct LocalEngineSession {
  std::string session_id;
  std::filesystem::path projects_dir;
  std::string cwd;
  std::filesystem::path working_dir;
  // A resumed session's stored rows, for the replay (the registry's own list, shared rather than
  // copied); null for a new session.
  session::TranscriptHandle resumed_rows;

  session::SharedPromptExecutor executor;
  std::shared_ptr<session::ChannelSessionUpdatePublisher> publisher;
  async::Receiver<protocol::SessionUpdateParams> updates;
  // The engine's permission questions, one at a time for the modal.
  async::Receiver<PermissionInbound> permission_inbox;
  std::shared_ptr<session::SessionRegistry> registry;
  std::shared_ptr<PermissionModeCell> permission_mode_cell;
  std::shared_ptr<mcp::McpClient> mcp_client;
  // Where the MCP servers were configured from, for `/mcp` to read the configuration again.
  mcp::McpConfigInputs mcp_config;
  // The broker the engine asks the person through; an engine built again asks through it too.
  std::shared_ptr<permissions::ChannelPermissionBroker> channel_broker;
  // The settings files' hooks (SessionStart and SessionEnd run from the runner) and the texts of
  // SessionStart hooks waiting for the next prompt.
  engine::SharedHookRunner hooks;
  engine::executor::SharedSessionStartTexts session_start_texts;
  // The stored permission rules of the projects the session works in (a settings file that
  // could not supply them is told to the user).
  permissions::project_rules::SharedProjectPolicies policies;
  // The skills a typed `/name args` prompt may invoke; null: none.
  std::shared_ptr<skills::SkillRegistry> skills;
  // The skills registered while turns run (a file matched a conditional skill, a nested skills
  // directory was found); they expand `${VERADO_SESSION_ID}` to the session opened at start.
  skills::SharedSkillState skill_state;
  // Held while the interface has the session open, so no other front end opens it meanwhile.
  std::shared_ptr<session::ActiveSessionLock> active_lock;
  // The session's file history: each prompt's snapshot and the backups Write and Edit make
  // before they change a file during its turn. Follows the session through /new and resumes.
  std::shared_ptr<session::FileHistoryTracker> file_history;
  // The engine's retry progress, read every frame for the composer's title.
  api::RetryNotifier retry_status;
  // Background agents of the session, whose notifications the loop delivers while idle.
  coordinator::SharedTaskRegistry task_registry;
  // Background workers' questions, which the loop delivers while idle like the notifications.
  coordinator::SharedEscalationRegistry escalations;
  // Coordinator mode, which /ceo switches; an engine built again keeps the mode it was in.
  engine::wiring::SharedCoordinatorSwitch coordinator;
  std::shared_ptr<tool::SubAgentService> agent_spawner;  // /agent's background sub-agents

  std::optional<std::string> provider;
  std::string model;
  // The wire format of the provider the engine talks to; a job made from the session keeps it.
  config::ProviderFormat provider_format = config::ProviderFormat::Riradidud;
  // The command-line choices the session was started with (channels, settings, added and plugin
  // directories, MCP configurations, UI mode): a job made from the session runs with them.
  launch::LaunchOptions launch;
  // The plugin directories of the launch that could be loaded; whatever reads the agent catalogue
  // again (the agents dialog, /agents) reads their agents too.
  std::vector<plugins::LocalPlugin> plugins;
  // Warnings of the start-up for the interface to show once: the plugin directories left out.
  std::vector<std::string> startup_warnings;
  // The engine's model client (the agents dialog's generation asks it) and its enabled tools'
  // names (the agents dialog offers them).
  std::shared_ptr<api::ModelClient> model_client;
  std::vector<std::string> tool_names;
  // The engine's tools and agent types, for the reports of what the prompt is made of.
  std::shared_ptr<const tool::ToolRegistry> tools;
  std::shared_ptr<const agents::AgentRegistry> agent_types;
  // The fast-mode switch the provider reads at every request, and whether the provider reads it.
  std::shared_ptr<std::atomic<bool>> fast_mode_cell;
  bool fast_mode_available = false;
  // The pruning records of a session's own client (see `session_prune_state`).
  std::function<std::shared_ptr<api::PruneState>(const std::string& session_id)> prune_state_of;
  bool inline_mode = false;
  std::optional<launch::EffortLevel> effort;
  std::optional<permissions::PermissionMode> permission_mode;
  // What the SessionStart hooks said, for the interface to show once (the next prompt takes them
  // to the model on its own).
  std::vector<std::string> session_start_messages;
  // The calls refused while the session ran in auto mode, for /permissions to review.
  permissions::SharedAutoModeDenialStore auto_mode_denials;
  // The session's scheduled prompts and their scheduler (stopped when the session goes).
  engine::wiring::SessionCron cron;
  // False for a session that runs one turn and ends: background agents are refused (see
  // `engine::wiring::EngineSetup`).
  bool background_agents_reported = true;
  // The system text of the session's latest request as the engine assembled it (`/context`
  // reports its size); empty until the first turn.
  session::SharedSystemPromptCell system_prompt_cell;
};

// How the session is used beyond what the command line says.
struct LocalSessionUse {
  // False for a background job's run, which ends with its turn: nothing would take a background
  // agent's end to the model.
  bool background_agents_reported = true;
  // What the front end shows of an MCP server that is slow to start (nothing by default).
  mcp::StartWatch mcp_watch;
};

// The engine session's working directory: the launch options' directory as given (neither made
// absolute nor checked; an empty text counts as none), else the process's current directory, else
// "." when that cannot be read.
std::filesystem::path resolve_working_dir(const launch::LaunchOptions& options);

async::Task<Result<LocalEngineSession>> wire_tui_session(launch::LaunchOptions options, LocalSessionUse use = {});

// Where the file history of the session the interface has open lives.
session::FileHistoryStore file_history_store(const LocalEngineSession& session);

// The title stored with the session now open (its metadata file), taken into the registry. A
// session read back from disk starts untitled there; a resumed session is to show the name it
// was left with, and to count as titled, or its next prompt would have a title generated over
// a name the user gave it. Nothing when none is stored (a blank one counts as none).
std::optional<std::string> adopt_stored_title(const LocalEngineSession& session);

// Names the session now open (/rename): stored as its title, then held in the registry as a
// name the user chose. A failed write changes nothing and is returned.
Status rename_session(const LocalEngineSession& session, const std::string& name);

// The pruning records the open session's turns use: its usage counters, its prune level and
// statistics, and the sweep and compaction it has queued for its next model request. Null when
// the chain has no pruning layer.
std::shared_ptr<api::PruneState> session_prune_state(const LocalEngineSession& session);

// A provider or model switch builds the engine again as a start without command-line choices
// would (the active custom provider of config.json, else the environment keys) over the
// session's registry, MCP servers, permission broker and background work, in three steps so the
// interface's thread never waits for the build (a token refresh can take seconds):
//
//   auto setup = rebuild_setup(session);                 // the interface's thread
//   auto built = co_await rebuild_engine(std::move(setup));  // the loop; the session is not touched
//   adopt_engine(session, std::move(*built));            // the interface's thread again
//
// Once adopted, later turns use the new provider and model; a turn in flight finishes on the
// engine it started with. A build that failed leaves the session as it was.
engine::wiring::EngineSetup rebuild_setup(const LocalEngineSession& session);
async::Task<Result<engine::wiring::BuiltPromptEngine>> rebuild_engine(engine::wiring::EngineSetup setup);
void adopt_engine(LocalEngineSession& session, engine::wiring::BuiltPromptEngine engine);

// The interface's session: wired, then its SessionStart hooks run (their texts are kept for the
// transcript and for the session's first prompt). Both happen before the interface takes the
// terminal, so a failure is the error of the start. Cancelling it stops the wiring (started MCP
// servers are stopped).
async::Task<Result<LocalEngineSession>> wire_interface_session(launch::LaunchOptions options, LocalSessionUse use = {});

}  // namespace tavik::local_session
