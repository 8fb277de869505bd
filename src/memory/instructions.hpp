#pragma once
// The instruction files of a working directory and the instructions section of the prompt.
//
// Load order: the user's TAVIK.md in the configuration directory; then for each directory from
// the outermost project directory down to the working directory its TAVIK.md, .tavik/TAVIK.md
// and the unconditional rules under .tavik/rules (path order); then TAVIK.local.md of the
// working directory. The home directory and everything above it are never project directories
// when the configuration directory lies in the home directory. A project or local file, once
// its links are resolved, and its includes stay inside the git work tree that holds its
// directory, or inside that directory when no work tree does; one that leads out is not read.
//
// Also the automatic-memory switch: TAVIK_DISABLE_AUTO_MEMORY decides alone when set; else a
// true TAVIK_SIMPLE turns memory off; else the first boolean `autoMemoryEnabled` of the
// project's .tavik/settings.local.json, .tavik/settings.json or the user's settings.json; else on.
//
// Everything is read afresh at each call, so an edited file shows in the next prompt built.

#include <filesystem>
#include <optional>
#include <string>

#include "memory/instruction_files.hpp"

namespace tavik::memory::instructions {

std::vector<InstructionFile> load_instruction_files(const std::filesystem::path& cwd);

// "Contents of <path> (<label>):\n\n<trimmed content>" per non-blank file, joined with a blank
// line; none when no file has content.
std::optional<std::string> instructions_section(const std::filesystem::path& cwd);

bool auto_memory_enabled(const std::filesystem::path& cwd);

// The project directories read for `cwd`, outermost first (exposed for tests).
std::vector<std::filesystem::path> project_chain(const std::filesystem::path& cwd,
                                                 const std::optional<std::filesystem::path>& config_dir);

}  // namespace tavik::memory::instructions
