#pragma once
// The life of an in-process teammate, from its first turn to its exit. Each cycle it checks that
// it may go on, takes at most one piece of work (its first prompt, a queued message, one unread
// inbox message, or a task it claims from the team's list), runs it as one turn and tells the
// lead through an idle notification; with nothing to do it waits half a second. It ends when its
// task is stopped or ends, or after a requested shutdown; on the way out it gives back the
// tasks it held, leaves the team file and tells the lead it has shut down.

#include <memory>
#include <string>

#include "coordinator/spawner.hpp"
#include "coordinator/task_registry.hpp"
#include "platform/async/interrupt.hpp"
#include "tool/team_manager.hpp"

namespace tavik::coordinator {

struct TeammateRun {
  std::shared_ptr<const WorkerEngine> engine;
  SharedTaskRegistry registry;
  std::shared_ptr<tool::TeamManager> team_manager;  // what the teammate's SendMessage uses
  std::string task_id;
  std::string agent_id;
  async::InterruptSignal interrupt;
  tool::TeammateSpawnRequest request;
};

async::Task<void> run_teammate(TeammateRun run);

// What a teammate's turn asks the router for: the spawn's provider, agent type and effort; the
// spawn's model, else the one its task now names; the task's profile, else the spawn's.
routing::ModelRouteRequest teammate_route_request(const tool::TeammateSpawnRequest& spawn,
                                                  const std::optional<std::string>& task_model,
                                                  const std::optional<std::string>& task_profile);

// The error of a teammate whose provider, model or profile cannot be served.
inline constexpr std::string_view kTeammateRoutingFailed = "teammate provider/model routing failed: ";

inline constexpr std::string_view kPlanModeSentence =
    "Work in plan mode. Analyze the task and propose the plan only. Do not edit files yet.\n\n";

}  // namespace tavik::coordinator
