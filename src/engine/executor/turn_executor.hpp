#pragma once
// TurnExecutor: the engine's implementation of the prompt executor. One executor serves every
// session of a front end; each `execute` runs one prompt turn:
//
//   - its history: the session's stored transcript (through the session registry) becomes the
//     model's history, and the prompt the new user message;
//   - its query settings: the tool filters, the system prompt and the tool set, the permission
//     broker and the tool context;
//   - its opening entry: the user entry is appended to the session's transcript (chained to its
//     last entry);
//   - its query: the query loop starts as a task of its own; the turn follows its events in
//     order (query_events.hpp), publishing streamed text and tool calls as session updates and
//     appending each assistant answer and each batch of tool results to the transcript;
//   - its end (turn_ending.hpp): owed tool results are written, the turn's entries join the
//     session's record in the registry, and the outcome is formed.
//
// Between its model requests a turn consults its session controls (session_controls.hpp): the
// attachment notes, the plan-mode bookkeeping, and the input the front end queued for the session
// while the turn runs, which the turn records under each message's own uuid (query_events.hpp).
//
// A request that carries permission denials is a permission replay: after its user entry (meta,
// listing the denials) the denied calls run in request order without a permission question,
// their results are written as one batch, and the turn ends with end_turn; the model is not
// asked (permission_replay.hpp).
//
// Outcomes: the model's stop gives end_turn, max_tokens or refusal; the iteration limit gives
// max_turn_requests; an interrupt gives the error Cancelled (after writing the tool results that
// arrived and "[Request interrupted by user]" as the last entry of the chain, so a reload keeps
// the real results); a query error gives Failed with its text. A query task that goes away
// without reporting how the turn ended fails the turn instead of leaving it waiting.
//
// Transcript writes never fail a turn: a failed append is logged and the entry still joins the
// chain. The executor does not enforce one turn per session; the protocol server does.

#include <chrono>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/prompt_executor.hpp"
#include "session/session_registry.hpp"
#include "session/system_prompt_cell.hpp"
#include "api/client.hpp"
#include "api/compact.hpp"
#include "api/request.hpp"
#include "engine/executor/conversation_cache.hpp"
#include "engine/executor/session_hooks.hpp"
#include "engine/executor/session_clients.hpp"
#include "engine/executor/session_loaded_tools.hpp"
#include "engine/executor/session_mcp.hpp"
#include "engine/executor/turn_attachments_control.hpp"
#include "engine/executor/turn_tool_context.hpp"
#include "engine-core/permission/auto_mode.hpp"
#include "coordinator/escalation_registry.hpp"
#include "coordinator/task_registry.hpp"
#include "engine-core/permission/channel_broker.hpp"
#include "engine-core/prompt/environment.hpp"
#include "engine-core/prompt/session_prompt.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "engine/executor/ultraplan_turn_state.hpp"
#include "engine-core/query/hooks.hpp"
#include "engine-core/query/session_control.hpp"
#include "tool/permission_broker.hpp"
#include "permissions/project_rules.hpp"
#include "protocol/session_offers.hpp"
#include "skills/skill_loader.hpp"
#include "tool/registry.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::engine {

struct QueryParams;
namespace executor {
struct LoadLeftovers;
struct TurnRecord;
struct TurnInput;
struct TurnFilters;
}  // namespace executor

struct TurnExecutorOptions {
  // The "projects" folder of the configuration directory: every transcript lies under it.
  std::filesystem::path sessions_root;
  std::string model_name;
  // The model that names untitled sessions from their first prompt; empty: sessions stay untitled.
  std::string title_model;
  // Required. Each session talks through a client derived from it (session_clients.hpp).
  std::shared_ptr<api::ModelClient> model_client;
  std::shared_ptr<const tool::ToolRegistry> tools;  // required (may hold no tool)
  // Used for tool calls when the turn has nobody to ask (no permission requester).
  permissions::SharedPermissionBroker fallback_broker;
  // The broker of a front end that drains its questions from a channel itself (the terminal
  // interface): a turn whose request brings no permission asker asks through a per-turn copy of
  // it. Null: such a turn uses `fallback_broker`.
  std::shared_ptr<permissions::ChannelPermissionBroker> channel_broker;
  // The stored allow and deny rules of each project a turn runs in; null: no stored rules.
  permissions::project_rules::SharedProjectPolicies policies;
  // Calls refused while a session runs in auto mode, kept for review; may be null.
  permissions::SharedAutoModeDenialRecorder auto_mode_denials;
  std::shared_ptr<session::SessionRegistry> sessions;  // optional
  std::uint32_t max_output_tokens = 4096;
  // The compactors that rewrite a conversation grown too long for the window (primary first),
  // and standing instructions for them; without compactors the query loop cuts the history.
  api::SharedCompactor primary_compactor;
  api::SharedCompactor secondary_compactor;
  std::optional<std::string> compact_instructions;
  std::uint64_t iteration_limit = 600;
  // How long after a request's first attempt an answer that broke off before any output is still
  // sent again (see QueryParams).
  std::chrono::milliseconds stream_replay_window = std::chrono::minutes(10);
  std::optional<api::ThinkingConfig> thinking;
  std::optional<std::string> system_prompt_override;
  // Given the system text of every turn's request once assembled, for a front end that reports
  // its size; null: kept nowhere.
  session::SharedSystemPromptCell system_prompt_cell;
  bool use_worktree = false;
  SharedHookRunner hooks;  // optional
  // What SessionStart hooks said to each session, taken by its next prompt. Null: nothing.
  executor::SharedSessionStartTexts session_start_texts;
  // The machine's facts for the system prompt; detected at the first turn when absent.
  std::optional<PromptEnvironment> environment;
  // Instruction files, memory and coordinator texts; null: none of them.
  std::shared_ptr<const PromptServices> prompt_services;
  // Coordinator mode of turns whose request does not say; read at each turn's start. Null: off.
  std::shared_ptr<std::atomic<bool>> coordinator_switch;
  // The servers of the program's own MCP configuration, started once by the front end; every
  // turn reaches them (after the session's own servers). Null: none.
  mcp::SharedMcpClient mcp_client;
  // Services handed to every tool call of a turn (each optional).
  executor::ToolContextServices tool_services;
  // The skills pending on a touched path and the nested skills directories already loaded; with
  // `tool_services.skill_registry`, the query loop's per-turn skill pass uses it. Null: no pass.
  skills::SharedSkillState skill_state;
  // The session's default tool filter (from TAVIK_ALLOW_TOOLS / TAVIK_DENY_TOOLS); each turn
  // narrows a snapshot of it. Null: every tool.
  tool::SharedToolFilterHandle tool_filter;
  // Set when the model can generate images: the folder (for a turn's working directory) that
  // holds them, one subfolder per session. Null: image generation is off.
  std::function<std::filesystem::path(const std::filesystem::path& cwd)> generated_images_root;
  // The configuration options the session's front end shows, with the "permissions" option at
  // the given mode. A tool that moves the session's permission mode (EnterPlanMode, ExitPlanMode)
  // changes it behind the front end's back: the turn announces the list again right after the
  // call (config_option_update), so an editor or the terminal shows the mode the session is in.
  // Null: such a change is not announced.
  std::function<std::vector<protocol::ConfigOption>(std::string_view permission_mode)> config_options;
  // The session's background work. Each prompt carries the notifications of background agents
  // that ended since the last one (in front of its own text), and they count as delivered once
  // the turn that carried them has run (delivered_what_it_carried). Null: nothing is carried.
  coordinator::SharedTaskRegistry task_registry;
  // Background workers' questions waiting for an answer: each prompt carries the ones not yet
  // delivered (after the notifications), and they count as delivered once that turn has run.
  // A prompt the front end took back (`withdrawn`), or a turn that failed, delivered neither: the
  // next prompt carries them again. Null: nothing is carried.
  coordinator::SharedEscalationRegistry escalations;
  // Prompts the cron scheduler fired: each becomes a user message of the running turn (between two
  // requests) or of the next turn (after its prompt). Null: no scheduled prompts.
  std::shared_ptr<QueuedTextControl::Queue> cron_prompts;
  // How long after a loaded session's conversation what its load left to free is kept when no
  // turn of the session has ended by then (see session_loaded).
  std::chrono::milliseconds load_leftovers_kept = std::chrono::seconds(1);
};

class TurnExecutor final : public session::PromptExecutor {
 public:
  explicit TurnExecutor(TurnExecutorOptions options);

  async::Task<session::PromptTurnOutcome> execute(session::PromptTurnRequest request) override;
  // Converts the loaded session's conversation into its conversation cache on the blocking pool.
  // `scratch` is let go of when the session's first turn is over, or `load_leftovers_kept` after
  // the conversion when none has ended by then: unmapping it takes a long session's load several
  // milliseconds of calls that hold up every other thread's mapping of memory (the conversion's,
  // and the first turn's while its request goes out and its answer comes in).
  void session_loaded(std::string_view session_id, std::shared_ptr<const void> scratch) override;

  const TurnExecutorOptions& options() const { return options_; }

  // The pruning records of the client the session's turns talk through (its own, derived from
  // the executor's, so its usage and its queued sweep or compaction are the session's), for a
  // front end that shows or steers them between turns. Null when the chain has no pruning layer.
  std::shared_ptr<api::PruneState> session_prune_state(const std::string& session_id);

 private:
  SharedTurnSessionControl attachment_control(const executor::TurnRecord& turn, const QueryParams& params) const;
  SharedTurnSessionControl session_plan_control(const executor::TurnRecord& turn) const;
  SharedTurnSessionControl queued_input_control(const executor::TurnRecord& turn) const;
  SharedTurnSessionControl cron_prompt_control() const;
  async::Task<session::PromptTurnOutcome> run_turn(session::PromptTurnRequest request);
  async::Task<std::optional<PromptEnvironment>> environment();

  std::optional<std::string> context_command_reply(const executor::TurnRecord& turn) const;
  // The session's conversation, being read on the blocking pool (nothing to read: no job).
  struct HistoryRead {
    std::shared_ptr<executor::ConversationCache> cache;
    async::JoinHandle<executor::ReplayConversation> reading;
  };
  HistoryRead start_history(executor::TurnRecord& turn) const;
  async::Task<executor::ReplayConversation> load_history(const executor::TurnRecord& turn, HistoryRead read) const;
  void name_session(const executor::TurnRecord& turn, const executor::LoadedConversation& history,
                    const executor::TurnInput& input) const;
  executor::TurnFilters turn_filters(const executor::TurnRecord& turn, bool mcp_client) const;
  static bool defers_tools(const executor::TurnRecord& turn);
  static tool_projection::LoadedTools direct_tools(const executor::TurnRecord& turn);
  async::Task<QueryParams> query_params(const executor::TurnRecord& turn, const executor::TurnFilters& filters,
                                        const executor::TurnMcpTools& mcp_tools, tool_projection::TurnToolSet tool_set,
                                        git_context::WorkspaceGit git);
  async::Task<permissions::SharedPermissionBroker> permission_broker(executor::TurnRecord& turn);
  tool::ToolContext tool_context(executor::TurnRecord& turn, const executor::TurnFilters& filters,
                                 permissions::SharedPermissionBroker broker, tool_projection::SharedCatalogue catalogue,
                                 mcp::SharedMcpClient mcp_client, tool::SharedListedMcpTools listed_mcp_tools);
  async::Task<session::PromptTurnOutcome> replay_denied_calls(executor::TurnRecord& turn,
                                                              permissions::SharedPermissionBroker broker,
                                                              tool::ToolContext context,
                                                              const std::vector<api::ModelMessage>& conversation);

  TurnExecutorOptions options_;
  prompt::SessionPromptCache prompt_cache_;
  executor::SessionMcpCache session_mcp_;
  executor::SessionClients session_clients_;
  executor::SessionLoadedTools session_loaded_tools_;
  // Whether each folder was a work tree at its last prompt: the next prompt then asks git
  // everything at once.
  git_context::WorkTreeHints work_tree_hints_;
  // The in-memory state of each ultraplan run this executor's turns have named.
  executor::UltraplanStateCache ultraplan_states_;
  // The branch, main branch and user of each folder, while the files behind them are unchanged.
  git_context::StableAnswerCache stable_git_answers_;
  // The status and log queries that sessions prompted together share.
  git_context::QueryShare git_queries_;
  std::optional<PromptEnvironment> detected_environment_;
  // What the loads of sessions left to free, by session (see session_loaded); the loop thread's.
  std::shared_ptr<executor::LoadLeftovers> load_leftovers_;
};

}  // namespace tavik::engine
