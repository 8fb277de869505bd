#pragma once
// Model profiles assigned to agent names, agent categories and aliases. The tables come from the
// top-level keys of config.json and from `agents.json` in the configuration directory, whose
// entries win. Names are trimmed and ASCII-lowercased. Reading never fails: a missing file adds
// nothing, an unreadable or unparsable agents.json is logged and skipped.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/json/json.hpp"

namespace tavik::config {

enum class ReasoningEffort { Low, Medium, High, XHigh };

// At least one member is present.
struct AgentModelProfile {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::optional<ReasoningEffort> effort;

  friend bool operator==(const AgentModelProfile&, const AgentModelProfile&) = default;
};

struct AgentAliasTables {
  std::map<std::string, AgentModelProfile> agents;
  std::map<std::string, AgentModelProfile> categories;
  std::map<std::string, AgentModelProfile> aliases;  // aliases, modelAliases, agentAliases, agentModelAliases
};

AgentAliasTables read_agents_json(const std::filesystem::path& config_dir);
AgentAliasTables read_agents_json();

// Adds the entries of one document (an object; anything else adds nothing).
void merge_agent_tables(AgentAliasTables& tables, const json::Value& document);

// One entry: a text (the model) or an object; none when it yields no member.
std::optional<AgentModelProfile> read_model_profile(const json::Value& value);

}  // namespace tavik::config
