#pragma once
// The run state an ultraplan turn shares with its tools. A turn belongs to a run when its tool
// policy carries the run's policy; all turns of one executor that name a run share one in-memory
// state (loaded from the store the first time, or started fresh), which the turn's tools read and
// change, which is brought up to date from the stored copy before each call's policy check, and
// which is written back when the turn ends normally.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tool/tool_context.hpp"

namespace tavik::engine::executor {

class UltraplanStateCache {
 public:
  // The run's shared state: the cached one, else the stored one, else a new one (task empty,
  // both times 0). The cache lock is held across the store read, so two turns starting the same
  // run at once get the same state.
  std::shared_ptr<tool::UltraplanRunState> obtain(const std::filesystem::path& projects_root, const std::string& cwd,
                                                  const std::string& run_id, const std::string& session_id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<tool::UltraplanRunState>> states_;
};

// Brings `state` up to date with the stored copy: a stored copy that is newer (or as new and
// different) replaces it, keeping the in-memory requirement ledger when that is not empty (and
// the ledger manifest rendered from it); the in-memory time never goes back.
void refresh_ultraplan_state(const std::filesystem::path& projects_root, const std::string& cwd,
                             tool::UltraplanRunState& state);

// Refreshes, then writes the state; a failure is logged and the turn goes on.
void persist_ultraplan_state(const std::filesystem::path& projects_root, const std::string& cwd,
                             tool::UltraplanRunState& state);

// Puts the run's shared state and its refresher on `context` when its tool policy names a run.
// The workflow controller's policy of an ultrawork turn carries a name too, yet makes no run: a
// state stored under its name would come back as an active planning run when the session is
// resumed, and hold every prompt typed after that to the planning tools; no tool the controller
// allows reads run state.
// Returns the state (null when the turn belongs to no run).
std::shared_ptr<tool::UltraplanRunState> attach_ultraplan_state(UltraplanStateCache& cache,
                                                                const std::filesystem::path& projects_root,
                                                                const std::string& cwd, const std::string& session_id,
                                                                tool::ToolContext& context);

}  // namespace tavik::engine::executor
