/*
 * Checks a candidate agent against the existing ones and against length limits, gathering errors
 * and warnings in one pass. A failed check does not stop the later ones, so the user sees all the
 * findings together.
 */
#include "agents/validation.hpp"

#include "agents/agent_type.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::agents {
namespace {

// Two sources conflict when they are of different kinds, different plugins or different file
// locations: one name may exist once per place.
bool sources_conflict(const AgentSource& a, const AgentSource& b) {
  // Equal kinds are needed for the std::get calls below, which throw on a mismatch.
  if (a.index() != b.index()) return true;
  if (const auto* pa = std::get_if<PluginSource>(&a)) return pa->plugin != std::get<PluginSource>(b).plugin;
  if (const auto* fa = std::get_if<FileSource>(&a)) return fa->location != std::get<FileSource>(b).location;
  // Two built-in sources have nothing further to tell them apart, so they count as the same place.
  return false;
}

}  // namespace

std::string_view agent_source_group_name(const AgentSource& source) {
  if (std::holds_alternative<BuiltInSource>(source)) return "Built-in agents";
  if (std::holds_alternative<PluginSource>(source)) return "Plugin agents";
  const AgentLocation location = std::get<FileSource>(source).location;
  // The duplicate message spells the command-line group its own way.
  return location == AgentLocation::FlagSettings ? "Cli flag" : agent_location_label(location);
}

AgentValidation validate_agent_wizard(const AgentCandidate& candidate, const std::vector<ExistingAgent>& existing,
                                      const std::vector<std::string>& unavailable_tools) {
  AgentValidation v;
  if (auto problem = validate_agent_type(candidate.agent_type)) v.errors.push_back(std::move(*problem));

  if (!candidate.agent_type.empty()) {
    for (const ExistingAgent& agent : existing) {
      // The same name from the same place is let through; only one held in a different place is
      // reported.
      if (agent.agent_type != candidate.agent_type || !sources_conflict(agent.source, candidate.source)) continue;
      v.errors.push_back("Agent type \"" + candidate.agent_type + "\" already exists in " +
                         std::string(agent_source_group_name(agent.source)));
      // One message is enough, so only the first conflicting agent in list order is named.
      break;
    }
  }

  // Counts characters, not bytes, so accented text is not judged longer than it looks. 9
  // characters warn, 10 to 5000 pass, 5001 warn.
  const std::size_t description_length = text::scalar_count(candidate.description);
  if (candidate.description.empty()) {
    v.errors.emplace_back("Description (description) is required");
  } else if (description_length < 10) {
    v.warnings.emplace_back("Description should be more descriptive (at least 10 characters)");
  } else if (description_length > 5000) {
    v.warnings.emplace_back("Description is very long (over 5000 characters)");
  }

  // An absent list means every tool and an empty one means none, so the two must not be merged.
  if (!candidate.tools) {
    v.warnings.emplace_back("Agent has access to all tools");
  } else if (candidate.tools->empty()) {
    v.warnings.emplace_back("No tools selected - agent will have very limited capabilities");
  }

  if (!unavailable_tools.empty()) v.errors.push_back("Invalid tools: " + text::join(unavailable_tools, ", "));

  // Unlike a short description, a short prompt blocks the save: 19 characters are an error, 20 to
  // 10000 pass, and 10001 only warn.
  const std::size_t prompt_length = text::scalar_count(candidate.system_prompt);
  if (candidate.system_prompt.empty()) {
    v.errors.emplace_back("System prompt is required");
  } else if (prompt_length < 20) {
    v.errors.emplace_back("System prompt is too short (minimum 20 characters)");
  } else if (prompt_length > 10000) {
    v.warnings.emplace_back("System prompt is very long (over 10,000 characters)");
  }
  return v;
}

}  // namespace tavik::agents
