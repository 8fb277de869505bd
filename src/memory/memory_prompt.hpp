#pragma once
// The memory section of the session prompt: the memory instructions, then each scope's
// MEMORY.md index under a heading naming the scope and its directory. Long indexes are cut to
// 200 lines and 25,000 bytes with a warning, and (with a budget) fitted line by line into the
// token budget with a note of what was left out.
//
// Nothing is cached: the directories are re-created when missing and every MEMORY.md is read
// again at each call, so a saved memory shows in the next prompt built.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_dirs.hpp"

namespace tavik::memory::prompt {

struct MemoryPromptOptions {
  bool token_budget_enabled = true;
  std::uint64_t token_budget = 1200;
  bool coordinator_mode = false;
  bool write_edit_available = false;
  bool save_memory_available = false;
};

struct MemoryScopeSection {
  std::filesystem::path dir;
  std::optional<std::string> index_text;
  std::string label;  // "user-scope", "repo-scope" or "legacy cwd-scope"
  bool read_only = false;
};

struct TruncatedMemoryIndex {
  std::string text;
  std::size_t line_count = 0;
  std::size_t byte_count = 0;
  bool lines_over_limit = false;
  bool bytes_over_limit = false;
};

struct LoadedMemoryIndex {
  std::filesystem::path path;
  std::string content;
  bool partial = false;
};

inline constexpr std::size_t kIndexLineLimit = 200;
inline constexpr std::size_t kIndexByteLimit = 25000;

// None when the memory directories cannot be resolved. The first form asks git for the
// repository root of `cwd`; the second takes the root the caller looked up.
std::optional<std::string> memory_prompt_section(std::string_view cwd, const MemoryPromptOptions& options);
std::optional<std::string> memory_prompt_section(std::string_view cwd, const MemoryPromptOptions& options,
                                                 const RepositoryRoot& root);
std::string render_memory_section(const std::vector<MemoryScopeSection>& scopes, const MemoryPromptOptions& options);
TruncatedMemoryIndex truncate_memory_index(std::string_view text);
std::vector<LoadedMemoryIndex> load_memory_indexes(std::string_view cwd, bool token_budget_enabled,
                                                   std::uint64_t token_budget);
std::vector<LoadedMemoryIndex> load_memory_indexes(std::string_view cwd, bool token_budget_enabled,
                                                   std::uint64_t token_budget, const RepositoryRoot& root);

}  // namespace tavik::memory::prompt

namespace tavik::memory {

// "1", "on", "yes", "true" / "0", "no", "off", "false" (trimmed, any ASCII case); else none.
std::optional<bool> parse_bool_env_value(std::string_view text);
// The boolean `autoMemoryEnabled` of a settings file; none when missing, unreadable or not a bool.
std::optional<bool> read_auto_memory_enabled(const std::filesystem::path& settings_file);

}  // namespace tavik::memory

namespace tavik::memory::agent_memory {

enum class AgentMemoryScope { User, Project, Local };

// The memory folder of an agent type: one folder directly inside the scope's memory root, named
// after the type (":" as "-"; a slash, backslash or control character as %XX, a name of only dots
// with its dots as %2E), whatever text the type is.
std::filesystem::path agent_memory_dir(std::string_view agent_type, AgentMemoryScope scope,
                                       const std::filesystem::path& cwd);
// None, with nothing created, when a project or local folder leads out of the project (the
// git work tree holding `cwd`, else `cwd`) through a link.
std::optional<std::string> agent_memory_prompt(std::string_view agent_type, AgentMemoryScope scope,
                                               const std::filesystem::path& cwd);
std::string render_agent_memory_section(std::string_view dir, const std::optional<std::string>& index_text);

}  // namespace tavik::memory::agent_memory
