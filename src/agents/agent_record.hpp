#pragma once
// One agent as the agents manager and the creation wizard see it: the catalogue's definition plus
// what only the dialog shows (colour) and the name of its file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/definition.hpp"

namespace tavik::agents {

enum class AgentMemoryScope { User, Project };

// "user" / "project".
std::string_view memory_scope_name(AgentMemoryScope scope);
// The inverse; nullopt for anything else.
std::optional<AgentMemoryScope> memory_scope_from_name(std::string_view name);

struct AgentRecord {
  std::string agent_type;
  std::string description;
  std::string system_prompt;
  std::optional<std::vector<std::string>> tools;  // absent: every tool
  std::optional<std::string> model;
  std::optional<std::string> color;
  std::optional<std::string> effort;
  std::optional<std::string> file_stem;  // the file name without ".md", when known
  AgentSource source;
  std::optional<AgentMemoryScope> memory;

  friend bool operator==(const AgentRecord&, const AgentRecord&) = default;
};

// The record of a catalogue definition. The colour is not part of the definition; it is read from
// the file's front matter (the line "color: ..."), when the definition came from a file.
AgentRecord agent_record_of(const AgentDefinition& definition);

}  // namespace tavik::agents
