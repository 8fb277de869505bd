/*
 * Answers the session's prompt questions by forwarding each call, to the memory component for
 * instructions and memory and to coordinator_mode for the coordinator's text and its workers'
 * tools. It caches no result; the one piece of state is worker_tools, which worker_capabilities
 * reads on each call.
 */
#include "engine-core/prompt/memory_services.hpp"

#include "engine-core/prompt/coordinator_mode.hpp"
#include "memory/instructions.hpp"
#include "memory/memory_prompt.hpp"
#include "memory/path_text.hpp"

namespace tavik::engine {

std::optional<std::string> InstructionAndMemoryServices::instructions(const std::filesystem::path& cwd) const {
  return memory::instructions::instructions_section(cwd);
}

bool InstructionAndMemoryServices::auto_memory_enabled(const std::filesystem::path& cwd) const {
  return memory::instructions::auto_memory_enabled(cwd);
}

std::optional<std::string> InstructionAndMemoryServices::memory_section(const std::filesystem::path& cwd,
                                                                        const MemoryOptions& options) const {
  // Maps the engine's options onto the memory component's own; the budget is switched on for every
  // call, so options.token_budget is passed along with it enabled.
  memory::prompt::MemoryPromptOptions o;
  o.token_budget_enabled = true;
  o.token_budget = options.token_budget;
  o.coordinator_mode = options.coordinator_mode;
  o.write_edit_available = options.write_tools_available;
  o.save_memory_available = options.save_memory_available;
  return memory::prompt::memory_prompt_section(memory::path_text(cwd), o,
                                               memory::RepositoryRoot{options.repository_root});
}

std::optional<std::string> InstructionAndMemoryServices::coordinator_prompt(bool simple, bool use_worktree) const {
  return coordinator_mode::coordinator_system_prompt(simple, use_worktree);
}

std::optional<std::string> InstructionAndMemoryServices::worker_capabilities(bool coordinator, bool simple) const {
  // Passes a pointer into the member, or null when no list was set, so an empty list stays
  // distinct from no list.
  return coordinator_mode::worker_capabilities(coordinator, simple, worker_tools ? &*worker_tools : nullptr);
}

}  // namespace tavik::engine
