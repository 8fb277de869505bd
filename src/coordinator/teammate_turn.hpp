#pragma once
// One turn of an in-process teammate: a query on the session's tools and client with the
// teammate's conversation so far and the turn's text, under the teammate's identity (so its
// SendMessage speaks as it, its TaskCreate records it) and its own interrupt. The turn's tools
// are the session's without the ones a teammate must not use (spawning agents, creating or
// deleting teams, stopping tasks, asking the user); in plan mode nothing that changes files.

#include <optional>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/worker_turns.hpp"
#include "permissions/policy_store.hpp"
#include "platform/async/interrupt.hpp"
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
  std::vector<api::ModelMessage> history;
  std::string text;
  async::InterruptSignal interrupt;
  std::shared_ptr<tool::TeamManager> team_manager;
};

// The tools no teammate gets.
const std::vector<std::string>& teammate_denied_tools();

// The teammate's system prompt.
std::string teammate_system_prompt(const std::string& name, const std::string& team);

// The broker a teammate's calls go through. Nobody watches a teammate's turn, so the commands
// that need the user's own approval are refused (the sub-agent broker, in the background, around
// `fallback`); the project's stored rules (`rules`, may be null) stand in front of that, as in
// the lead's turns, so a call the user denied by rule is denied to a teammate too.
permissions::SharedPermissionBroker teammate_permission_broker(permissions::SharedPermissionBroker fallback,
                                                               permissions::SharedPolicyStore rules);

async::Task<WorkerOutcome> run_teammate_turn(std::shared_ptr<const WorkerEngine> engine, TeammateTurn turn);

}  // namespace tavik::coordinator
