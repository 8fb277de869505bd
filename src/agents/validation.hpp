#pragma once
// The checks a new agent must pass before the wizard writes its file. Every problem is collected;
// errors block the save, warnings only advise.

#include <optional>
#include <string>
#include <vector>

#include "agents/agent_record.hpp"
#include "agents/definition.hpp"

namespace tavik::agents {

struct AgentCandidate {
  std::string agent_type;  // not trimmed
  std::string description;
  std::string system_prompt;
  std::optional<std::vector<std::string>> tools;  // absent: every tool
  AgentSource source;
};

struct ExistingAgent {
  std::string agent_type;
  AgentSource source;
};

struct AgentValidation {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  bool is_valid() const { return errors.empty(); }
};

// The group an agent source is shown under in a duplicate message ("Built-in agents", "User", ...).
std::string_view agent_source_group_name(const AgentSource& source);

AgentValidation validate_agent_wizard(const AgentCandidate& candidate, const std::vector<ExistingAgent>& existing,
                                      const std::vector<std::string>& unavailable_tools);

}  // namespace tavik::agents
