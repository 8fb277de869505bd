#pragma once
// The session's sub-agent spawner: runs each worker on an engine of its own (the session's tool
// registry and model client, its own system prompt, tool set, conversation and query loop),
// tracks it in the coordinator's task registry and turns its end into a result.
//
// Rules a caller relies on:
// - A worker's tool filter is the intersection of the session's filter and the request's: a
//   request narrows the tool set, it never widens it. Workers never get the tools that need the
//   person, spawn further agents, answer escalations or act for the session's team (Agent,
//   AskUserQuestion, plan-mode switches, ResolveEscalation, SendMessage, TeamCreate, TeamDelete).
// - A worker's calls go through the sub-agent permission broker around the caller's broker: the
//   commands that need the user's own approval are asked of the same person (foreground) or
//   refused (background). The project's stored allow and deny rules stand in front of that, as in
//   the caller's own turns: a call the user denied by rule is denied to a worker too.
// - In coordinator mode with `isolate_implementation_workers`, an implementation worker always
//   runs in a worktree of its own, and its run counts as completed only when it committed there
//   (nothing left uncommitted) and its report names that commit.
// - A foreground worker stops when its caller's turn is interrupted or its call is abandoned.
// - A background launch needs a task registry whose notifications some front end delivers;
//   without one it fails instead of answering with an id nobody will hear of again.
// - Only a background worker may escalate a question to the coordinator: a foreground worker's
//   caller is waiting on the worker itself and could not answer. A worker's questions that are
//   still pending when it ends are dropped.
// - A worker with isolation "worktree" runs in a git worktree of its own; when that cannot be
//   made the run fails: it never falls back to the user's checkout.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "coordinator/escalation_registry.hpp"
#include "coordinator/model_router.hpp"
#include "coordinator/model_routing.hpp"
#include "coordinator/task_registry.hpp"
#include "coordinator/worker_turns.hpp"
#include "coordinator/worktree.hpp"
#include "engine-core/query/hooks.hpp"
#include "permissions/policy_store.hpp"
#include "tool/permission_broker.hpp"
#include "tool/registry.hpp"
#include "tool/sub_agent.hpp"
#include "tool/filter_rules.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::permissions::project_rules {
class ProjectPolicies;
}

namespace tavik::coordinator {

// What every worker of a session shares with the session's own engine.
struct WorkerEngine {
  std::shared_ptr<const tool::ToolRegistry> tools;
  std::shared_ptr<api::ModelClient> client;
  std::string model;
  // Used when a request brings no broker (nobody can be asked).
  permissions::SharedPermissionBroker fallback_broker;
  // The stored allow and deny rules of the projects the session works in; null: none.
  std::shared_ptr<permissions::project_rules::ProjectPolicies> policies;
  engine::SharedHookRunner hooks;                        // may be null
  std::shared_ptr<tool::PreWriteHook> pre_write_hook;    // may be null
  // The session's own tool filter, read at each spawn; null: every tool.
  std::function<tool::ToolFilter()> session_filter;
  std::uint32_t max_tokens = 32000;
  // Where workers' models come from: the session's provider (its configured name; empty: the
  // client's), the user's routes by agent type, category and model name, and the provider's
  // model profiles.
  std::string provider_name;
  routing::SubAgentRoutes routes;
  routing::ModelRoleTable model_roles;
  // Builds clients for the other providers a worker may name (the user's custom providers); its
  // answer for no provider is the session's own client. Null: workers run on the session's
  // provider, and a request naming another is refused.
  routing::SharedModelRouter model_router;
  // Where background workers' questions to the coordinator wait (null: workers cannot ask), and
  // how long a worker waits for an answer.
  SharedEscalationRegistry escalations;
  std::chrono::steady_clock::duration escalation_timeout = kEscalationTimeout;
  // The session's coordinator switch (null: off). A coordinator's workers leave their
  // deliverable in a report file (<home>/.tavik/tasks/<agent id>.report.md) that the
  // coordinator's notification names; a worker that ends without a valid one is asked once more,
  // then its run fails with the reason.
  std::shared_ptr<std::atomic<bool>> coordinator_switch;
  // In coordinator mode, implementation workers get a worktree of their own and must commit
  // their work there (the configuration's coordinator.useWorktree).
  bool isolate_implementation_workers = false;
};

class CoordinatorSubAgentSpawner final : public tool::SubAgentService,
                                         public std::enable_shared_from_this<CoordinatorSubAgentSpawner> {
 public:
  // `registry` may be null: then nothing is tracked and background launches fail.
  // `notifications_delivered`: a front end renders the registry's task notifications.
  CoordinatorSubAgentSpawner(std::shared_ptr<const WorkerEngine> engine, SharedTaskRegistry registry,
                             bool notifications_delivered);

  async::Task<Result<tool::SubAgentResult>> run(tool::SubAgentRequest request) override;
  async::Task<Result<tool::SubAgentResult>> run_with_context(tool::SubAgentRequest request,
                                                             tool::ToolContext context) override;
  async::Task<Result<std::string>> launch_background(tool::SubAgentRequest request) override;

  const SharedTaskRegistry& registry() const { return registry_; }

 private:
  // `project_dir`: the caller's project, when the request's folder may already be the worker's
  // worktree (a background launch makes it first). `launched_worktree`: the worktree that launch
  // made, which the run keeps, with its branch, and names in the result it records.
  async::Task<Result<tool::SubAgentResult>> spawn_worker(
      tool::SubAgentRequest request, std::optional<tool::ToolContext> parent,
      std::optional<std::filesystem::path> project_dir = std::nullopt,
      std::optional<worktree::AgentWorktree> launched_worktree = std::nullopt);

  std::shared_ptr<const WorkerEngine> engine_;
  SharedTaskRegistry registry_;
  bool notifications_delivered_;
};

// The provider, model, client and effort a worker (a sub-agent or a teammate) runs with: the
// engine's router when it has one, else the session's own provider with its routes and profiles.
// A provider, profile or model that cannot be served is an error naming it.
async::Task<Result<routing::ModelRoute>> route_model(std::shared_ptr<const WorkerEngine> engine,
                                                     routing::ModelRouteRequest wanted);

// The worker's id: the metadata's non-empty "agent_id", else a new "agent-<hex>" written there.
std::string ensure_agent_id(json::Value& metadata);

// The tools whose services neither a worker's nor a teammate's context carries.
const std::vector<std::string>& agent_unserved_tools();

// The tools no worker gets (among them every unserved one).
const std::vector<std::string>& worker_denied_tools();

// The filter a caller chose for a worker, before the tools no worker gets are removed: the
// session's sub-agent filter and the request's intersected, else whichever exists. In coordinator
// mode the coordinator picks each worker's tools itself, so a request's filter replaces the
// session's instead of narrowing it.
std::optional<tool::ToolFilter> chosen_worker_filter(const std::optional<tool::ToolFilter>& session,
                                                     const std::optional<tool::ToolFilter>& requested,
                                                     bool coordinator);

// The filter of the ultraplan run a worker serves (none outside a run): exactly the run's allowed
// tools, less its denied ones, less the shell tools when the run bars the shell.
std::optional<tool::ToolFilter> run_tool_filter(const ultraplan::RuntimePolicy* run);

// The chosen filter held to the run the worker serves: a worker never gets a tool its run denies,
// however it was started (a workflow, or the Agent tool in one of the run's turns).
std::optional<tool::ToolFilter> held_to_run(std::optional<tool::ToolFilter> chosen, const ultraplan::RuntimePolicy* run);

// The filter a worker runs with: the chosen one (`chosen_worker_filter`, held to its run), then
// the worker-denied tools removed, and those the worker lacks what they need for (`run`:
// WebSearch where its own client uses the ChatGPT backend, PowerShell where `pwsh` is installed;
// a worker's tools have no MCP client).
tool::ToolFilter worker_tool_filter(const std::optional<tool::ToolFilter>& chosen, const tool::RunCapabilities& run = {});

// Whether a worker whose filter leaves it no tool must not start: only when its caller named
// tools (an allowed set, or something denied). An engine without tools and a caller that chose
// nothing still runs a worker that only talks.
bool refuse_toolless_worker(const std::optional<tool::ToolFilter>& chosen);

// A worker's iteration limit: the request's; a coordinator's workers get at least 600 (0, "no
// limit given", becomes 600 too).
std::uint64_t worker_iteration_limit(std::uint64_t requested, bool coordinator);

// The tokens a worker's or teammate's context guards keep free for its answer. Not the answer's
// own limit: its requests ask for the session's maximum output tokens.
inline constexpr std::uint32_t kWorkerAnswerReserve = 4096;

// The broker a worker's calls go through: the sub-agent broker around `parent` (asked of the
// caller's person in the foreground; refused while `background` says so), with the project's
// stored rules (`rules`, may be null) in front of it. A worker `confined` to its roots (one in a
// worktree of its own) is asked about edits and shell lines that reach outside them.
permissions::SharedPermissionBroker worker_permission_broker(permissions::SharedPermissionBroker parent,
                                                             std::function<bool()> background,
                                                             permissions::SharedPolicyStore rules,
                                                             bool confined = false);

// The record an agent the user started keeps of its completed run: its answer, end, stop reason,
// tool calls and token counters.
json::Value worker_run_result_json(const WorkerOutcome& outcome);

// Records a worker's end in its task: status, error, summary, end time, result and, for a local
// agent, its counts and final answer. `started_by_user`: an agent the user started from the
// terminal, not a tool's worker. `moved`: the run answered its caller when it was moved to the
// background and is settled after.
void record_agent_task_end(TaskRegistry& registry, const std::string& agent_id, const tool::SubAgentResult& result,
                           const WorkerOutcome& outcome, bool started_by_user, bool moved);

// The usage object of a finished run and its total.
json::Value usage_json(const api::RawUsage& usage, std::uint64_t cumulative_output_tokens);
std::uint64_t total_tokens(const api::RawUsage& usage);

inline constexpr std::string_view kEngineDropped = "engine has been dropped";
inline constexpr std::string_view kNoNotificationRoute =
    "background agents are not available here: nothing in this session would report the agent's end. Run the "
    "agent in the foreground (run_in_background false).";

// The notes appended to every worker system prompt.
extern const std::string_view kWorkerNotes;

}  // namespace tavik::coordinator
