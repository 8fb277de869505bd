#pragma once
// The built-in tools one engine offers the model: the catalogue of all 34 (names, aliases, search
// hints, capability flags, what each description says) and the registry a front end builds once,
// in catalogue order, from the tools this build carries.
//
// The registry is read-only after it is built and shared by every turn; lookups take an exact,
// case-sensitive name or alias among the ENABLED tools. Task tools, TodoWrite and Agent are
// enabled by process-wide switches read at each call (see the rules below), so a lookup can find
// a tool at one moment and not the next.
//
// Rules:
//   T  task tools: on when TAVIK_ENABLE_TASKS is exactly "true" or "1"; otherwise on unless
//      TAVIK_NON_INTERACTIVE is exactly "true" or "1". The four Task* tools are enabled when on,
//      TodoWrite when off.
//   A  Agent: enabled while the sub-agents flag is set (set from config `subAgentsEnabled`).
//   D  SaveMemory is destructive only for an object input whose "action" is "delete".
//   W  Workflow needs no permission only for an object input whose "status", trimmed, is
//      "running" in any case; every other input needs it.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tool/permission_broker.hpp"
#include "platform/json/json.hpp"
#include "tool/registry.hpp"
#include "tool/tool.hpp"

namespace tavik::agents {
class AgentRegistry;
}

namespace tavik::tool_registry {

enum class EnabledRule : std::uint8_t { Always, TaskTools, NotTaskTools, SubAgents, WorkflowHost };
enum class DestructiveRule : std::uint8_t { No, Yes, SaveMemoryDelete };
enum class PermissionRule : std::uint8_t { No, Yes, WorkflowStatus };

struct CatalogueEntry {
  std::string_view name;
  std::vector<std::string_view> aliases;
  std::optional<std::string_view> search_hint;
  EnabledRule enabled;
  bool deferred;
  bool concurrency_safe;
  bool read_only;
  DestructiveRule destructive;
  PermissionRule requires_permission;
  std::string_view description;  // what the tool's description says, in one sentence
};

inline constexpr std::size_t kBuiltinToolCount = 34;

// The 34 built-in tools in registration order.
const std::array<CatalogueEntry, kBuiltinToolCount>& builtin_catalogue();

// The row of `name` (exact name, not alias); null when the catalogue has none.
const CatalogueEntry* catalogue_entry(std::string_view name);

// Rule T on explicit values (nullopt: unset).
bool task_tools_switch(std::optional<std::string_view> enable_tasks, std::optional<std::string_view> non_interactive);
// Rule T on the process environment, read at each call.
bool task_tools_enabled();

// Rule A's process-wide flag (on at start). Any thread.
void set_sub_agents_enabled(bool enabled);
bool sub_agents_enabled();

bool entry_is_enabled(const CatalogueEntry& entry);
bool entry_is_destructive(const CatalogueEntry& entry, const json::Value& input);
bool entry_requires_permission(const CatalogueEntry& entry, const json::Value& input);

struct ToolRegistry {
  tool::ToolRegistry tools;                    // catalogue order; the tools this build carries
  permissions::SharedPermissionBroker broker;  // the non-interactive broker: nobody can be asked
};

using SharedToolRegistry = std::shared_ptr<const ToolRegistry>;

struct RegistryOptions {
  bool use_worktree = false;  // config coordinator.useWorktree; read by the Agent tool
  // The session's agent types, offered by the Agent tool; null: the tool knows no types.
  std::shared_ptr<const agents::AgentRegistry> agents;
  // Reads the agent folders as they are now; the Agent tool asks it for a type `agents` lacks.
  std::function<agents::AgentRegistry()> reload_agents;
};

// Builds the registry: every catalogue tool this build implements, in catalogue order (a tool
// whose subsystem is not built yet is simply not registered), and the non-interactive broker.
SharedToolRegistry build_default_registry(RegistryOptions options = {});

// The first enabled tool whose name or an alias equals `name` byte for byte; null when none.
tool::SharedTool find_tool_by_name(const ToolRegistry& registry, std::string_view name);

}  // namespace tavik::tool_registry
