#pragma once
// The system prompt of a turn.
//
// Two modes, chosen by TAVIK_STABLE_BASE_SYSTEM on every call (on unless 0, no, off or false):
// - stable base (default): the base text is built once per key and cached in the engine, so the
//   system text stays byte-identical across turns; the per-turn parts come back apart
//   (`turn_sections`, `workspace_sections`) and travel as runtime context of the request;
// - joined: every part is rebuilt and joined into one system text on every call.
//
// Sections are joined with a blank line, lines inside a section with one line feed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine-core/prompt/environment.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "platform/async/runtime.hpp"
#include "tool/registry.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::engine::prompt {

// TAVIK_STABLE_BASE_SYSTEM, read afresh.
bool stable_base_system();
// Whether TAVIK_SIMPLE asks for the short base prompt, read afresh (off unless 1, on, yes or true).
bool simple_prompt_enabled();

// The process-wide sub-agents switch (on at start); the front ends set it from the user's
// configuration and change it when the user does. Part of the prompt cache key.
bool sub_agents_enabled();
void set_sub_agents_enabled(bool on);

// The prompt text, a blank line and the note on where generated images are saved (the note
// alone when the prompt text is absent or empty).
std::string generated_images_note(const std::optional<std::string>& prompt_text, std::string_view directory,
                                  std::string_view file_pattern);

struct SessionPrompt {
  std::optional<std::string> system_text;
  std::optional<std::string> turn_sections;       // stable base mode only
  std::optional<std::string> workspace_sections;  // stable base mode only
};

// Joined with "\n\n"; none for an empty list.
std::optional<std::string> join_sections(const std::vector<std::string>& sections);

// Environment, instructions, memory, tool lists, session guidance and the closing note on tool
// results. Always present.
std::optional<std::string> turn_sections(const PromptEnvironment& env, const WorkspacePromptContext& ws);
// Worker capabilities and git status; none when neither is there.
std::optional<std::string> workspace_sections(const WorkspacePromptContext& ws);

struct PromptParts {
  std::string base;
  std::optional<std::string> turn_sections;
  std::optional<std::string> workspace_sections;
};
// The base text (the coordinator prompt in coordinator mode when `services` supplies one, else
// the standard text) and the two section groups, without the cache.
PromptParts build_prompt_parts(const PromptEnvironment& env, const WorkspacePromptContext& ws,
                               const PromptServices& services = no_prompt_services());
// The parts that are present and not empty, joined with "\n\n".
std::string build_joined_prompt(const PromptEnvironment& env, const WorkspacePromptContext& ws,
                                const PromptServices& services = no_prompt_services());

struct PromptCacheKey {
  std::string model_id, platform, shell, os_version;
  std::optional<std::string> model_display_name, knowledge_cutoff;
  bool coordinator_mode = false, use_worktree = false, simple = false, sub_agents = true;

  auto tie() const {
    return std::tie(model_id, platform, shell, os_version, model_display_name, knowledge_cutoff, coordinator_mode,
                    use_worktree, simple, sub_agents);
  }
  friend bool operator<(const PromptCacheKey& a, const PromptCacheKey& b) { return a.tie() < b.tie(); }
  friend bool operator==(const PromptCacheKey& a, const PromptCacheKey& b) { return a.tie() == b.tie(); }
};

// Base texts by key, shared by every session of one engine; entries live as long as the cache.
// A key is built at most once (the build runs under the lock).
class SessionPromptCache {
 public:
  struct Lookup {
    std::shared_ptr<const std::string> text;
    bool hit = false;
  };
  template <class Build>
  Lookup get_or_build(const PromptCacheKey& key, Build&& build) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) return {it->second, true};
    auto text = std::make_shared<const std::string>(build());
    entries_.emplace(key, text);
    return {std::move(text), false};
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<PromptCacheKey, std::shared_ptr<const std::string>> entries_;
};

// The names of the tools a turn offers and of those it defers.
struct ToolSetNames {
  std::vector<std::string> visible;
  std::vector<std::string> deferred;
};
ToolSetNames tool_set_names(const tool_projection::TurnToolSet& set);

struct SessionPromptRequest {
  std::optional<std::string> turn_system_prompt;        // the turn's own system prompt
  std::optional<std::string> configured_system_prompt;  // the engine's configured one
  const tool::ToolRegistry* registry = nullptr;         // null: no built-in tools
  bool use_worktree = false;                            // coordinator.useWorktree
  SessionPromptCache* cache = nullptr;                  // required in stable base mode
  std::optional<PromptEnvironment> environment;
  std::string cwd;
  bool coordinator_mode = false;
  bool deferral = true;
  bool stable_base = true;
  const std::vector<tool_projection::McpToolListing>* mcp_tools = nullptr;
  std::vector<std::uint8_t>* cache_hit_log = nullptr;  // 1 per hit, 0 per miss (stable base)
  bool image_generation = false;
  std::optional<std::filesystem::path> generated_images_dir;
  std::string session_id;
  const PromptServices* services = nullptr;                  // null: no_prompt_services()
  std::optional<std::chrono::system_clock::time_point> now;  // null: the system clock
  std::optional<git_context::WorkspaceGit> git;              // null: the assembly asks git itself
  // The names of the turn's tool set, projected by the caller with the same registry, filter,
  // loaded tools and MCP tools; null: the assembly projects the tools itself.
  std::optional<ToolSetNames> tool_names;
};

// The turn's system prompt; `filter` and `loaded` restrict the tool set as for the turn.
// Runs git in the working directory when it assembles. Everything the request, `filter` and
// `loaded` point to must outlive the await.
async::Task<SessionPrompt> build_session_prompt(SessionPromptRequest request, const tool::ToolFilter* filter,
                                                const tool_projection::LoadedTools* loaded);

// tool_projection::turn_tool_set on the blocking pool. Projecting the tools builds every tool's
// schema and text; sessions that start their turns together would each hold the loop thread for
// that in turn, and the first model request would wait for all of them. What the inputs point to
// is copied before the call returns to its caller; the registry must outlive the turn.
async::Task<tool_projection::TurnToolSet> turn_tool_set_on_pool(const tool_projection::TurnToolSetInputs& inputs);

}  // namespace tavik::engine::prompt
