#include "background/worker/job_agent_prompt.hpp"

#include "agents/agent_memory.hpp"
#include "tool/agent_notes.hpp"
#include "agents/catalogue.hpp"
#include "platform/text/text.hpp"
#include "plugins/local_plugins.hpp"

namespace tavik::background {

JobAgentPrompt job_agent_prompt(const JobState& job, const std::filesystem::path& config_dir) {
  JobAgentPrompt out;
  out.text = job.pending_prompt.value_or(job.prompt);
  if (!job.agent_type) return out;
  const agents::AgentRegistry catalogue = agents::load_agent_definitions(
      job.cwd, config_dir, plugins::resolve_local_plugins(job.runtime.plugin_dirs).plugins);
  const agents::AgentDefinition* agent = agents::find_agent_definition(catalogue, *job.agent_type);
  if (!agent) return out;
  std::optional<std::string> instructions = agents::with_agent_memory(*agent, agent->system_prompt, job.cwd);
  // Instructions that say nothing (a definition read from a file never has a blank body, so this
  // guards the others) leave the session's own system prompt in place. Handed on, a blank text
  // would take that prompt's place whole: the model would run with no system text at all, and a
  // provider that refuses an empty or blank text block would refuse the turn.
  if (instructions && !text::is_blank(*instructions)) {
    out.system_prompt = *instructions + "\n\n" + std::string(tool::kAgentNotes);
  }
  out.tool_filter = agent->tool_filter;
  return out;
}

std::optional<std::string> job_agent_problem(const std::string& agent_type, const std::filesystem::path& cwd,
                                             const std::filesystem::path& config_dir,
                                             const std::vector<std::string>& plugin_dirs) {
  const agents::AgentRegistry catalogue =
      agents::load_agent_definitions(cwd, config_dir, plugins::resolve_local_plugins(plugin_dirs).plugins);
  const agents::AgentDefinition* agent = agents::find_agent_definition(catalogue, agent_type);
  if (!agent) {
    // The user wrote a file for this type and it was left out: say which file and what to change
    // it, not that the type does not exist.
    if (const agents::AgentFileProblem* problem = catalogue.problem_for(agent_type)) {
      return "agent type `" + agent_type + "` could not be loaded: " + problem->message;
    }
    std::string names;
    for (const auto& known : catalogue.enabled()) names += (names.empty() ? "" : ", ") + known.name;
    return "unknown agent type `" + agent_type + "`; the agent types here are: " + names +
           " (add one under .tavik/agents or with /agents)";
  }
  if (agent->is_disabled()) return "agent type `" + agent_type + "` is disabled";
  return std::nullopt;
}

}  // namespace tavik::background
