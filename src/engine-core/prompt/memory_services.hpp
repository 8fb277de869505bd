#pragma once
// The prompt services of a session that reads instruction files and keeps durable memory: the
// instructions section and the memory section come from the memory component, read afresh at
// every prompt assembly. In coordinator mode the coordinator's own base text and the list of its
// workers' tools apply.

#include "engine-core/prompt/environment.hpp"

namespace tavik::engine {

class InstructionAndMemoryServices : public PromptServices {
 public:
  std::optional<std::string> instructions(const std::filesystem::path& cwd) const override;
  bool auto_memory_enabled(const std::filesystem::path& cwd) const override;
  std::optional<std::string> memory_section(const std::filesystem::path& cwd,
                                            const MemoryOptions& options) const override;
  std::optional<std::string> coordinator_prompt(bool simple, bool use_worktree) const override;
  std::optional<std::string> worker_capabilities(bool coordinator, bool simple) const override;

  // The names of the tools the session's workers can be given; none known: the whole list.
  std::optional<std::vector<std::string>> worker_tools;
};

}  // namespace tavik::engine
