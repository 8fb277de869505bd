#pragma once
// One turn of an in-process teammate: a query on the session's tools and client that starts
// afresh from one user message (the turn's text), under the teammate's identity and mode (its
// TaskCreate records it; the mode is the one the turn runs in) and its own interrupt. A teammate
// reports through its turns' ends, not by messages of its own: the turn's tools are the session's
// without the ones no teammate gets (spawning agents, creating or deleting teams, sending
// messages, stopping tasks, and those that could only fail in its turns); in plan mode nothing
// that changes files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/worker_turns.hpp"
#include "engine-core/query/session_control.hpp"
#include "permissions/policy_store.hpp"
#include "platform/async/interrupt.hpp"
#include "tool/filter_rules.hpp"
#include "tool/services.hpp"

namespace tavik::coordinator {

struct TeammateTurn {
  std::string agent_id;
  std::string name;
  std::string team;
  std::string mode;
  // The provider, model and effort the turn runs on, routed from what the spawn asked for.
  routing::ModelRoute route;
  std::optional<std::string> cwd;
  std::string text;
  async::InterruptSignal interrupt;
  std::shared_ptr<tool::TeamManager> team_manager;
};

// The tools no teammate gets, whatever its mode.
const std::vector<std::string>& teammate_denied_tools();

// The filter of a teammate's turn in `mode`: the session's own (`session`, if any), then the
// tools no teammate gets and those it lacks what they need for (`run`); a teammate that plans
// also loses the ones that write or run commands (its calls run unasked, so nothing else would
// stop them), and one that does not plan loses ExitPlanMode.
tool::ToolFilter teammate_tool_filter(const std::optional<tool::ToolFilter>& session, const std::string& mode,
                                      const tool::RunCapabilities& run = {});

// The teammate's system prompt.
std::string teammate_system_prompt(const std::string& name, const std::string& team);

// The broker a teammate's calls go through. Nobody watches a teammate's turn, so the commands
// that need the user's own approval are refused (the sub-agent broker, in the background, around
// `fallback`); the project's stored rules (`rules`, may be null) stand in front of that, as in
// the lead's turns, so a call the user denied by rule is denied to a teammate too.
permissions::SharedPermissionBroker teammate_permission_broker(permissions::SharedPermissionBroker fallback,
                                                               permissions::SharedPolicyStore rules);

// What a teammate's turn came to, read from its worker events: the last answer's text, the tool
// calls whose start and end were both seen, and the end the last event reports. A stream that
// closes before that end is a failed turn that keeps what was seen.
class TeammateTurnResult {
 public:
  void take(WorkerEvent event);
  // Whether the end has been seen.
  bool finished() const { return finished_; }
  // The result so far (at the end: the turn's).
  WorkerOutcome outcome() const;

 private:
  WorkerOutcome outcome_;
  std::vector<WorkerToolCall> open_;
  bool finished_ = false;
};

// What reaches a teammate's inbox while its turn runs goes with the turn's next request, in the
// same note the lead's unread messages come in: left for the next idle cycle, a message that
// changes the work in hand would arrive only once the teammate has finished it. The teammates'
// own protocol (a plan approval's answer) stays unread for the idle cycle that acts on it.
class TeammateMailboxControl final : public engine::TurnSessionControl {
 public:
  TeammateMailboxControl(std::filesystem::path config_dir, std::string team, std::string name)
      : config_dir_(std::move(config_dir)), team_(std::move(team)), name_(std::move(name)) {}

  std::vector<api::ModelMessage> pending_messages(std::uint64_t iteration) override;
  void note_task_tools_used(std::uint64_t) override {}
  void on_tool_result(std::string_view, bool, const json::Value*) override {}
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override { return std::nullopt; }

 private:
  std::filesystem::path config_dir_;
  std::string team_;
  std::string name_;
};

inline constexpr std::string_view kTeammateStreamClosed = "worker event stream closed unexpectedly";

async::Task<WorkerOutcome> run_teammate_turn(std::shared_ptr<const WorkerEngine> engine, TeammateTurn turn);

}  // namespace tavik::coordinator
