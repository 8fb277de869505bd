#pragma once
// The agent-memory section of an agent type's system prompt, for the types whose definition asks
// for memory ("memory: user", "project" or "local").
//
// The type's name becomes a folder name (<config dir>/agent-memory/<type>,
// <project>/.tavik/agent-memory/<type>, <project>/.tavik/agent-memory-local/<type>); a name that
// is not safe as one path component gets no section and no folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::agents {

// The section (the memory folder made when missing), or nothing for an unknown scope or an
// unsafe name.
std::optional<std::string> agent_memory_section(std::string_view agent_type, std::string_view scope,
                                                const std::filesystem::path& project_dir);

}  // namespace tavik::agents
