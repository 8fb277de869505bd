#pragma once
// What a job run as an agent type hands its turn: the prompt text, and the agent's instructions
// (its system prompt, its memory section, the agent notes) and tool restrictions, looked up in the
// catalogue of the job's folder as it is when the job runs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "background/job_state.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::background {

struct JobAgentPrompt {
  std::string text;                           // the waiting reply, else the job's prompt
  std::optional<std::string> system_prompt;   // only when the agent type is known and says anything
  std::optional<tool::ToolFilter> tool_filter;  // only when the agent type is known
};

JobAgentPrompt job_agent_prompt(const JobState& job, const std::filesystem::path& config_dir);

// Why a job cannot be started as `agent_type` in `cwd` with the job's plugin directories (no such
// type, or a disabled one); none when it can. Checked when the job is submitted, so a mistyped
// name is an error instead of a job run without the agent; a type removed later lets the job run
// as a plain prompt.
std::optional<std::string> job_agent_problem(const std::string& agent_type, const std::filesystem::path& cwd,
                                             const std::filesystem::path& config_dir,
                                             const std::vector<std::string>& plugin_dirs = {});

}  // namespace tavik::background
