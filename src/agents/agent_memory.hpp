#pragma once
// The agent-memory section of an agent type's system prompt, for the types whose definition asks
// for memory ("memory: user", "project" or "local").
//
// The type's name becomes a folder name (<config dir>/agent-memory/<type>,
// <project>/.tavik/agent-memory/<type>, <project>/.tavik/agent-memory-local/<type>); whatever the
// name, that folder is one directly inside the memory root (see `agent_memory_dir`).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/definition.hpp"

namespace tavik::agents {

// The section (the memory folder made when missing), or nothing for an unknown scope or an
// empty type.
std::optional<std::string> agent_memory_section(std::string_view agent_type, std::string_view scope,
                                                const std::filesystem::path& project_dir);

// `system` with the definition's memory section after it (two line breaks between, or the section
// alone when `system` is blank); unchanged for a definition without memory, a scope that names no
// memory (logged).
std::optional<std::string> with_agent_memory(const AgentDefinition& definition, const std::optional<std::string>& system,
                                             const std::filesystem::path& project_dir);

}  // namespace tavik::agents
