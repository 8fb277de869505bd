#pragma once
// The instruction files and memory indexes the prompt carries count as read by the file tools:
// the model may edit a TAVIK.md it was shown without reading it again first. A file whose shown
// text differs from the disk (comments stripped, an index cut short) is marked as such, so the
// tools still ask for a real read before changing it.

#include <filesystem>
#include <optional>
#include <string>

#include "tool/read_state.hpp"

namespace tavik::engine::prompt {

// Records every instruction file of `cwd` (and, with automatic memory on, each memory index) in
// `table`, under its canonical path (the path as found when it cannot be canonicalised).
// `repository_root`: what git named as the repository root of `cwd` for this prompt (none
// outside a repository), so the memory indexes are found without asking git again.
void mark_prompt_files_read(const tool::ReadStateTable& table, const std::filesystem::path& cwd,
                            const std::optional<std::string>& repository_root);

}  // namespace tavik::engine::prompt
