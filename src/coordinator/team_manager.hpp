#pragma once
// The coordinator's team manager: spawns in-process teammates (a member of the team file, an
// `InProcessTeammate` task in the registry and a run loop of its own), messages them, asks them to
// shut down, relays their plan approval requests to the lead, and deletes a team once none of its
// teammates runs. It keeps no team state of its own: who is on a team and whether a teammate is
// active is read each time from the registry, the team files and the inboxes.

#include <memory>
#include <optional>
#include <string>

#include "coordinator/spawner.hpp"
#include "coordinator/task_registry.hpp"
#include "tool/team_manager.hpp"

namespace tavik::coordinator {

class CoordinatorTeamManager final : public tool::TeamManagerService,
                                     public std::enable_shared_from_this<CoordinatorTeamManager> {
 public:
  CoordinatorTeamManager(std::shared_ptr<const WorkerEngine> engine, SharedTaskRegistry registry);

  async::Task<Result<tool::SpawnedTeammate>> spawn_teammate(tool::TeammateSpawnRequest request) override;
  async::Task<Status> message_teammate(std::string team_name, std::string name, std::string message) override;
  async::Task<Status> message_task(std::string task_id, std::string message) override;
  async::Task<Result<std::string>> request_shutdown(std::string team_name, std::string name,
                                                    std::optional<std::string> reason) override;
  async::Task<Result<std::string>> request_plan_approval(std::string team_name, std::string name,
                                                         std::string plan) override;
  async::Task<Status> delete_team(std::string team_name) override;

  const SharedTaskRegistry& registry() const { return registry_; }

 private:
  std::shared_ptr<const WorkerEngine> engine_;
  SharedTaskRegistry registry_;
};

// Tells the lead that a teammate went idle ("available", "interrupted" or "failed"); a failed
// delivery is dropped.
void send_idle_notification(const std::string& team, const std::string& name, const std::string& reason,
                            const std::optional<std::string>& summary, const std::optional<std::string>& failure);

// The spawning session's permission mode as it is now; "default" when the request cannot tell.
std::string lead_mode_now(const tool::TeammateSpawnRequest& request);

// The lead's inbox summary of an idle notification.
std::string idle_summary(const std::string& name, const std::string& reason, const std::optional<std::string>& summary,
                         const std::optional<std::string>& failure);

}  // namespace tavik::coordinator
