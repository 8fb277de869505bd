#pragma once
// The services a ToolContext may carry. Most belong to subsystems built elsewhere; here they are
// only the handle types the context holds, as interfaces those subsystems implement. A tool whose
// service is absent fails with a fixed text naming it (tool/missing_service.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "types/ultraplan/policy.hpp"
#include "types/ultraplan/run_state.hpp"

namespace tavik::tool {

// One progress record of a running call ("stdout" with a line, "sleep_start", ...).
struct ToolProgressEvent {
  std::string kind;
  std::optional<std::string> text;
  std::optional<json::Value> data;
};

// Called by Write and Edit with the target path before they change a file (also one that does
// not exist yet), and the session of the turn that makes the change when the tool knows it; an
// error stops the change. The engine's implementation backs the file up in that session's file
// history.
class PreWriteHook {
 public:
  virtual ~PreWriteHook() = default;
  virtual Status before_write(const std::string& path, const std::optional<std::string>& session_id) = 0;
};

// The sandbox settings the turn executor copies onto the context; only Bash reads them.
struct SandboxPolicy {
  std::vector<std::string> excluded_commands;
  bool enabled = false;
  bool strict = false;
  // Three states; only the first two let Bash's strict check apply.
  std::uint8_t mode = 0;
};

// Handles on services of other subsystems. Each is implemented there; the tool framework only
// carries them.
class McpClient {
 public:
  virtual ~McpClient() = default;
};
class SubAgentSpawner {
 public:
  virtual ~SubAgentSpawner() = default;
};
class TeamManager {
 public:
  virtual ~TeamManager() = default;
};
class TaskControl {
 public:
  virtual ~TaskControl() = default;
};
class SkillRegistry {
 public:
  virtual ~SkillRegistry() = default;
};
class WorkflowLauncher {
 public:
  virtual ~WorkflowLauncher() = default;
};
class ToolSearchIndex {
 public:
  virtual ~ToolSearchIndex() = default;
};
class EscalationClient {
 public:
  virtual ~EscalationClient() = default;
};
class EscalationResolver {
 public:
  virtual ~EscalationResolver() = default;
};
class WebSearchService {
 public:
  virtual ~WebSearchService() = default;
};
class StructuredOutputSlot {
 public:
  virtual ~StructuredOutputSlot() = default;
};
class FileHistoryTracker {
 public:
  virtual ~FileHistoryTracker() = default;
};
// The run state of the turn's ultraplan run, shared by the turn and its tools under one lock.
class UltraplanRunState {
 public:
  explicit UltraplanRunState(ultraplan::RunState state) : state_(std::move(state)) {}

  // Calls `fn` with the state under the lock; what `fn` returns is returned.
  template <class Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(state_);
  }
  ultraplan::RunState snapshot() {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  std::mutex mutex_;
  ultraplan::RunState state_;
};

// The turn's tool policy, held by value: a plain list of allowed tools (a workflow controller),
// or an ultraplan run's policy, which every call is checked against before it runs.
struct ToolPolicy {
  std::string name;
  std::vector<std::string> allowed_tools;
  std::shared_ptr<const ultraplan::RuntimePolicy> ultraplan;
};

// Invoked with the ultraplan run state at the start of every call when both are present.
using UltraplanHook = std::function<void(const std::shared_ptr<UltraplanRunState>&)>;

// A teammate's identity as the team manager attaches it.
struct TeammateIdentity {
  std::string agent_name;
  std::string team_name;
  std::string color;
  std::vector<std::string> extra;
  // The permission mode the teammate's turn runs under (a plan approval can change it between
  // turns); absent outside a teammate's turn.
  std::optional<std::string> permission_mode;
};

}  // namespace tavik::tool
