#pragma once
// The prompt services of a session that reads instruction files and keeps durable memory: the
// instructions section and the memory section come from the memory component, read afresh at
// every prompt assembly. Coordinator texts stay those of the base class.

#include "engine/prompt/environment.hpp"

namespace tavik::engine {

class InstructionAndMemoryServices : public PromptServices {
 public:
  std::optional<std::string> instructions(const std::filesystem::path& cwd) const override;
  bool auto_memory_enabled(const std::filesystem::path& cwd) const override;
  std::optional<std::string> memory_section(const std::filesystem::path& cwd,
                                            const MemoryOptions& options) const override;
};

}  // namespace tavik::engine
