#include "agents/agent_memory.hpp"

#include "memory/memory_prompt.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::agents {

std::optional<std::string> agent_memory_section(std::string_view agent_type, std::string_view scope,
                                                const std::filesystem::path& project_dir) {
  using memory::agent_memory::AgentMemoryScope;
  const std::string_view word = text::trim(scope);
  std::optional<AgentMemoryScope> which;
  if (word == "user") which = AgentMemoryScope::User;
  if (word == "project") which = AgentMemoryScope::Project;
  if (word == "local") which = AgentMemoryScope::Local;
  // An empty type would name the memory root itself, which every type shares.
  if (!which || agent_type.empty()) return std::nullopt;
  return memory::agent_memory::agent_memory_prompt(agent_type, *which, project_dir);
}

std::optional<std::string> with_agent_memory(const AgentDefinition& definition, const std::optional<std::string>& system,
                                             const std::filesystem::path& project_dir) {
  if (!definition.memory) return system;
  const std::string& scope = *definition.memory;
  if (scope != "user" && scope != "project" && scope != "local") {
    log::warn("tavik_tool::agent", "built-in agent has invalid memory scope; skipping memory injection",
              {{"agent", definition.name}, {"scope", scope}});
    return system;
  }
  auto section = agent_memory_section(definition.name, scope, project_dir);
  if (!section) return system;
  if (!system || text::is_blank(*system)) return *section;
  return *system + "\n\n" + *section;
}

}  // namespace tavik::agents
