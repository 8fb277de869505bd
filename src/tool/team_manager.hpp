#pragma once
// The team service a ToolContext may carry (its `team_manager` handle is a `TeamManagerService`):
// what the team tools, the Agent tool's teammate road and a teammate's ExitPlanMode ask of the
// coordinator. Every operation answers a value or an error whose message is the text to show.

#include <functional>
#include <optional>
#include <string>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tool/services.hpp"

namespace tavik::tool {

struct TeammateSpawnRequest {
  std::string team_name;
  std::string name;
  std::string prompt;
  std::optional<std::string> agent_type;
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::optional<std::string> provider;
  std::optional<std::string> mode;  // permission mode; "default" when absent
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> description;
  // The permission mode of the session that spawns, as it is when read: a teammate never runs
  // above it. Null: not known, and "default" stands in for it.
  std::function<std::string()> lead_mode;
};

struct SpawnedTeammate {
  std::string team_name;
  std::string agent_id;
  std::string task_id;
};

class TeamManagerService : public TeamManager {
 public:
  virtual async::Task<Result<SpawnedTeammate>> spawn_teammate(TeammateSpawnRequest request) = 0;
  virtual async::Task<Status> message_teammate(std::string team_name, std::string name, std::string message) = 0;
  virtual async::Task<Status> message_task(std::string task_id, std::string message) = 0;
  // The new request's id.
  virtual async::Task<Result<std::string>> request_shutdown(std::string team_name, std::string name,
                                                            std::optional<std::string> reason) = 0;
  virtual async::Task<Result<std::string>> request_plan_approval(std::string team_name, std::string name,
                                                                 std::string plan) = 0;
  virtual async::Task<Status> delete_team(std::string team_name) = 0;
};

}  // namespace tavik::tool
