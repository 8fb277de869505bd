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
  std::shared_ptr<tool::TeamManager> team_manager;  // what the teammate's ExitPlanMode asks its lead through
  std::string task_id;
  std::string agent_id;
  async::InterruptSignal interrupt;
  tool::TeammateSpawnRequest request;
};

async::Task<void> run_teammate(TeammateRun run);
// The body of the detached task a spawn starts: the run loop, awaited to its end.
async::Task<void> teammate_task(TeammateRun run);

// What a teammate's turn asks the router for: the spawn's provider, agent type and effort; the
// spawn's model, else the one its task now names unless that is `default_model`; the task's
// profile, else the spawn's.
routing::ModelRouteRequest teammate_route_request(const tool::TeammateSpawnRequest& spawn,
                                                  const std::optional<std::string>& task_model,
                                                  const std::optional<std::string>& task_profile,
                                                  std::string_view default_model = {});

// What the teammate's turn is told: the prompt, after the plan-mode sentence in mode "plan".
std::string teammate_turn_text(std::string_view mode, std::string_view prompt);

// The summary a turn leaves on the teammate's task: "error: " and the error; else the final text
// as it is, when it is not blank; else the summary the task had before the turn (`before`).
std::optional<std::string> teammate_turn_summary(const WorkerOutcome& outcome, const std::optional<std::string>& before);

// The idle notification's reason for a turn that ended so.
std::string_view teammate_idle_reason(WorkerStatus status);

// The error of a teammate whose provider, model or profile cannot be served.
inline constexpr std::string_view kTeammateRoutingFailed = "teammate provider/model routing failed: ";

inline constexpr std::string_view kPlanModeSentence =
    "Work in plan mode. Analyze the task and propose the plan only. Do not edit files yet.\n\n";

}  // namespace tavik::coordinator
