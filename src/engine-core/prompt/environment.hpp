#pragma once
// The model and platform facts a system prompt names, and the workspace facts of one prompt
// assembly.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine-core/prompt/git_context.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::engine {

struct PromptEnvironment {
  std::string model_id;
  std::vector<std::string> provider_visible_tools;  // replaced on every assembly
  std::vector<std::string> deferred_tools;          // replaced on every assembly
  std::string platform;
  std::string shell;
  std::string os_version;
  std::optional<std::string> model_display_name;
  std::optional<std::string> knowledge_cutoff;
};

// The human name of a model, by the first matching substring of its id.
std::optional<std::string> model_display_name(std::string_view model_id);
// The knowledge cutoff of a model, by the first matching substring of its id.
std::optional<std::string> knowledge_cutoff_for_model(std::string_view model_id);

// "zsh" when the value names zsh, else "bash" when it names bash, else the value; "unknown"
// when there is none or it is not valid UTF-8.
std::string shell_name(const char* shell_env);

// The environment of this machine for `model_id`: platform "linux", the shell from SHELL, the
// output of `uname -sr` ("linux" when it cannot be run), the model's display name and cutoff.
async::Task<PromptEnvironment> detect_prompt_environment(std::string model_id);

// Extra facts of a working directory that subsystems beyond prompt assembly supply: project
// instruction files, the memory section, and coordinator mode. The default answers are those
// of a session where none of them is set up: no instruction text, automatic memory off, no
// coordinator prompt and no worker capabilities.
class PromptServices {
 public:
  virtual ~PromptServices() = default;

  // The instruction-file text for `cwd`, or none.
  virtual std::optional<std::string> instructions(const std::filesystem::path& cwd) const;

  struct MemoryOptions {
    bool coordinator_mode = false;
    bool write_tools_available = false;
    bool save_memory_available = false;
    std::size_t token_budget = 1200;
    // What git named as the repository root of the working directory, asked for this prompt;
    // none outside a repository.
    std::optional<std::string> repository_root;
  };
  virtual bool auto_memory_enabled(const std::filesystem::path& cwd) const;
  virtual std::optional<std::string> memory_section(const std::filesystem::path& cwd,
                                                    const MemoryOptions& options) const;

  // The base text that replaces the standard one in coordinator mode; none falls back to the
  // standard base text.
  virtual std::optional<std::string> coordinator_prompt(bool simple, bool use_worktree) const;
  virtual std::optional<std::string> worker_capabilities(bool coordinator, bool simple) const;
};

// The services of a session without instruction files, memory or coordinator mode.
const PromptServices& no_prompt_services();

struct WorkspacePromptContext {
  std::string cwd;
  std::optional<std::string> git_status;
  std::optional<std::string> instructions;
  std::optional<std::string> memory_section;
  std::string date;  // UTC, YYYY-MM-DD
  std::optional<std::string> worker_capabilities;
  bool is_git_repo = false;
  bool coordinator_mode = false;
  bool use_worktree = false;
};

// YYYY-MM-DD of `now` in UTC.
std::string utc_date(std::chrono::system_clock::time_point now);

// The workspace facts of `cwd`; `tool_names` are every tool of the session (visible and
// deferred). Never fails: what cannot be found is absent or empty. `git`: what the caller already
// asked git for this prompt (started early, so the wait overlaps its other work); without it,
// git is asked here.
async::Task<WorkspacePromptContext> build_workspace_context(
    std::string cwd, std::vector<std::string> tool_names, bool coordinator, bool use_worktree,
    const PromptServices& services, std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    std::optional<git_context::WorkspaceGit> git = std::nullopt);

}  // namespace tavik::engine
