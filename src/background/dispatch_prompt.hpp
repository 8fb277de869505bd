#pragma once
// What a prompt dispatched from the Agent View chooses with its first words: the agent that runs
// it ("Explore find the callers of parse", "@Explore ..."), a git repository right below the
// folder ("@backend fix the build"), and a leading slash command that stays in front of the
// prompt; and the launch settings an agent type brings with it (model, provider, effort,
// permission mode) for the ones the job's own settings leave open.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "platform/json/json.hpp"
#include "plugins/local_plugins.hpp"

namespace tavik::background {

struct DispatchPromptTarget {
  std::string prompt;                     // without the words that chose the agent or repository
  std::optional<std::string> agent_type;  // as the catalogue spells it
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> command;  // the recognised slash command, without its slash
};

// Reads the prompt against the agent catalogue of `cwd` and the session's plugins; never fails (a
// catalogue that cannot be read has fewer agents). `commands` are the slash commands the caller
// keeps in front.
DispatchPromptTarget resolve_dispatch_agent(std::string_view prompt, const std::filesystem::path& cwd,
                                            const std::filesystem::path& config_dir,
                                            std::span<const std::string> commands,
                                            const std::vector<plugins::LocalPlugin>& plugins = {});

// "/<command> <text>" (the text trimmed, left out when empty), or the text alone without one.
std::string build_dispatch_prompt(const std::optional<std::string>& command, std::string_view text);

// Fills the launch settings `runtime` leaves absent with the agent type's (looked up with the
// runtime's plugin directories); the object of what it
// set or noted (isolation, background), or none when the type is unknown or brought nothing.
std::optional<json::Value> apply_agent_runtime_defaults(RuntimeFields& runtime, const std::filesystem::path& cwd,
                                                        const std::filesystem::path& config_dir,
                                                        std::string_view agent);

}  // namespace tavik::background
