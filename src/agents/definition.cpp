/*
 * Holds the rules that read meaning out of an agent record (disabled, worktree isolation, source
 * code, location label) and the copies between the two record types. The copies go field by field,
 * so a field added to both types has to be added to both functions.
 */
#include "agents/definition.hpp"

#include "platform/text/text.hpp"

namespace tavik::agents {

bool description_disables(std::string_view description) {
  const std::string_view rest = text::trim_start(description);
  constexpr std::string_view kWord = "disabled";
  // The length test comes first, so a shorter description never reaches the comparison.
  if (rest.size() < kWord.size() || !text::ascii_iequals(rest.substr(0, kWord.size()), kWord)) return false;
  if (rest.size() == kWord.size()) return true;
  // "Disabled: old" is disabled, while "disabledness check" is not, as the word goes on.
  const char next = rest[kWord.size()];
  return next == '\t' || next == ' ' || next == '-' || next == '.' || next == ':';
}

std::uint8_t agent_source_code(const AgentSource& source) {
  if (std::holds_alternative<BuiltInSource>(source)) return 0;
  if (std::holds_alternative<PluginSource>(source)) return 6;
  // Project settings, value 1, become 2, and the highest location, 4, becomes 5, which leaves 0
  // and 6 to the other sources.
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(std::get<FileSource>(source).location) + 1);
}

std::string_view agent_location_label(AgentLocation location) {
  switch (location) {
    case AgentLocation::UserSettings:
      return "User";
    case AgentLocation::ProjectSettings:
      return "Project";
    case AgentLocation::LocalSettings:
      return "Project, gitignored";
    case AgentLocation::FlagSettings:
      return "CLI flag";
    case AgentLocation::PolicySettings:
      return "Managed";
  }
  // Reached only by a value outside the enumerators.
  return "User";
}

bool AgentDefinition::is_disabled() const { return description_disables(description); }

bool isolates_in_worktree(const std::optional<std::string>& isolation) {
  // The value is compared untrimmed, and an absent one means no worktree.
  return isolation && text::ascii_iequals(*isolation, "worktree");
}

AgentDefinition spec_to_definition(const AgentSpec& spec) {
  AgentDefinition d;
  d.tool_filter = spec.tool_filter;
  d.name = spec.name;
  d.description = spec.description;
  d.system_prompt = spec.system_prompt;
  d.model = spec.model;
  d.model_profile = spec.model_profile;
  d.isolation = spec.isolation;
  d.memory = spec.memory;
  d.permission_mode = spec.permission_mode;
  // `provider`, `effort` and `file_path` stay absent, since a spec has no such fields.
  d.source = BuiltInSource{};
  d.background = spec.background;
  return d;
}

AgentSpec agent_listing_entry(const AgentDefinition& definition) {
  AgentSpec s;
  s.tool_filter = definition.tool_filter;
  s.system_prompt = definition.system_prompt;
  s.name = definition.name;
  s.description = definition.description;
  s.model = definition.model;
  s.model_profile = definition.model_profile;
  s.isolation = definition.isolation;
  s.memory = definition.memory;
  s.permission_mode = definition.permission_mode;
  s.background = definition.background;
  return s;
}

}  // namespace tavik::agents
