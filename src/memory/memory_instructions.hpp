#pragma once
// The fixed instructions that open the memory section of the prompt: what memory is, where it
// lives, what to store and how, and how to use it. Two bodies: the full one for a session whose
// model writes memory files itself (Write or Edit available, no SaveMemory, not a coordinator),
// and a compact recall-only one for every other session.

#include <string>
#include <string_view>
#include <vector>

namespace tavik::memory::prompt {

// The instruction lines (an empty entry is an empty line); the last entry is an empty line.
// `user_dir` and `repo_dir` are display forms ("<unavailable>" when a scope is missing).
std::vector<std::string> memory_system_prompt(std::string_view user_dir, std::string_view repo_dir,
                                              bool coordinator_mode, bool write_edit_available,
                                              bool save_memory_available);

}  // namespace tavik::memory::prompt
