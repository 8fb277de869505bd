#include "engine/executor/ultraplan_turn_state.hpp"

#include <algorithm>

#include "platform/log/log.hpp"
#include "session/ultraplan_store.hpp"
#include "types/ultraplan/manifest.hpp"
#include "types/ultraplan/workflow_policy.hpp"

namespace tavik::engine::executor {

std::shared_ptr<tool::UltraplanRunState> UltraplanStateCache::obtain(const std::filesystem::path& projects_root,
                                                                     const std::string& cwd, const std::string& run_id,
                                                                     const std::string& session_id) {
  std::lock_guard lock(mutex_);
  if (auto it = states_.find(run_id); it != states_.end()) return it->second;
  auto stored = session::read_ultraplan_run_state(projects_root, cwd, run_id);
  ultraplan::RunState state = stored ? std::move(*stored) : ultraplan::new_run_state(run_id, session_id, "", 0);
  auto handle = std::make_shared<tool::UltraplanRunState>(std::move(state));
  states_.emplace(run_id, handle);
  return handle;
}

void refresh_ultraplan_state(const std::filesystem::path& projects_root, const std::string& cwd,
                             tool::UltraplanRunState& state) {
  const std::string run_id = state.with([](ultraplan::RunState& s) { return s.run_id; });
  auto stored = session::read_ultraplan_run_state(projects_root, cwd, run_id);
  if (!stored) return;
  state.with([&](ultraplan::RunState& memory) {
    ultraplan::RunState& disk = *stored;
    if (disk.updated_at_ms < memory.updated_at_ms) return;
    if (disk.updated_at_ms == memory.updated_at_ms && disk == memory) return;
    // The ledger is built up in memory by the ledger tool; the stored copy may be older on it.
    if (!memory.requirement_ledger.empty()) {
      disk.requirement_ledger = memory.requirement_ledger;
      if (!disk.manifest || disk.manifest->from_ledger())
        disk.manifest = ultraplan::render_requirement_ledger(disk.requirement_ledger);
    }
    disk.updated_at_ms = std::max(disk.updated_at_ms, memory.updated_at_ms);
    memory = std::move(disk);
  });
}

void persist_ultraplan_state(const std::filesystem::path& projects_root, const std::string& cwd,
                             tool::UltraplanRunState& state) {
  refresh_ultraplan_state(projects_root, cwd, state);
  const ultraplan::RunState copy = state.snapshot();
  if (Status st = session::write_ultraplan_run_state(projects_root, cwd, copy); !st) {
    log::warn("tavik_engine::query::executor", "tavik-engine failed to persist active ultraplan run state",
              {{"error", st.error().message()}, {"run_id", copy.run_id}});
  }
}

std::shared_ptr<tool::UltraplanRunState> attach_ultraplan_state(UltraplanStateCache& cache,
                                                                const std::filesystem::path& projects_root,
                                                                const std::string& cwd, const std::string& session_id,
                                                                tool::ToolContext& context) {
  if (!context.tool_policy || !context.tool_policy->ultraplan || context.tool_policy->name.empty()) return nullptr;
  // An ultrawork turn's controller policy is named and checked call by call, but belongs to no
  // run: given a handle, the turn would start a run state under the policy's name and store it at
  // its end, a run-state file for a run that does not exist.
  if (ultraplan::is_plain_workflow_controller(*context.tool_policy->ultraplan)) return nullptr;
  auto state = cache.obtain(projects_root, cwd, context.tool_policy->name, session_id);
  context.ultraplan_state = state;
  context.ultraplan_hook = std::make_shared<tool::UltraplanHook>(
      [projects_root, cwd](const std::shared_ptr<tool::UltraplanRunState>& handle) {
        if (handle) refresh_ultraplan_state(projects_root, cwd, *handle);
      });
  return state;
}

}  // namespace tavik::engine::executor
