#pragma once
// The texts of the interface's own report commands, shown as local lines of the transcript and
// never sent to the model: `/skills` lists the skills the session's prompts may invoke, `/memory`
// the instruction and memory files the model reads for the project.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "skills/skill_registry.hpp"

namespace tavik::tui::runner {

// "Available skills (N):" and one line per skill, in the registry's order:
// "- name — description [source]". With none, a line saying so.
std::string skills_report(const std::vector<skills::SkillEntry>& skills);

struct InstructionFileEntry {
  std::string path;
  std::uint64_t tokens = 0;  // the file's size in bytes / 4

  friend bool operator==(const InstructionFileEntry&, const InstructionFileEntry&) = default;
};

// The instruction files the prompt reads for `project_dir` (with their includes), then the
// repository's MEMORY.md when automatic memory is on; each existing regular file once, in the
// order the prompt reads them. Reads the file system; never fails.
std::vector<InstructionFileEntry> instruction_files_for_project(const std::filesystem::path& project_dir);

// "Loaded memory/instruction files (N):" and "- path (exists, ~N tokens)" per file; with none, a
// line saying so.
std::string memory_report(const std::vector<InstructionFileEntry>& files);

}  // namespace tavik::tui::runner
