#pragma once
// One agent type of the catalogue: a built-in persona or the contents of a markdown agent file,
// with where it came from. The Agent tool, the spawner and the agents dialog all read this one
// record.
//
// An optional text member, when present, is never empty or all white space: readers and the
// built-in table treat such a value as absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tool/tool_filter.hpp"

namespace tavik::agents {

// Where an agent file lives. The values are stable (0 to 4).
enum class AgentLocation : std::uint8_t {
  UserSettings = 0,     // <config dir>/agents
  ProjectSettings = 1,  // <project>/.tavik/agents
  LocalSettings = 2,    // <project>/.tavik/agents as well, git-ignored entries
  FlagSettings = 3,     // given on the command line: no directory
  PolicySettings = 4,   // <managed dir>/.tavik/agents
};

struct BuiltInSource {
  friend bool operator==(const BuiltInSource&, const BuiltInSource&) = default;
};
struct PluginSource {
  std::string plugin;  // may be empty
  friend bool operator==(const PluginSource&, const PluginSource&) = default;
};
struct FileSource {
  AgentLocation location = AgentLocation::UserSettings;
  friend bool operator==(const FileSource&, const FileSource&) = default;
};
using AgentSource = std::variant<BuiltInSource, PluginSource, FileSource>;

struct AgentDefinition {
  tool::ToolFilter tool_filter;  // allowed: absent = every tool
  std::string name;              // the catalogue key, compared byte for byte
  std::string description;       // never blank
  std::string system_prompt;     // never blank
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::optional<std::string> provider;
  std::optional<std::string> effort;
  std::optional<std::string> isolation;        // "worktree": the agent works in its own git worktree
  std::optional<std::string> memory;           // "user", "project" or "local" when meaningful
  std::optional<std::string> permission_mode;  // default, auto, plan, acceptEdits, bypassPermissions
  AgentSource source;
  bool background = false;
  // The file the definition was read from; absent for built-in types.
  std::optional<std::filesystem::path> file_path;

  // A description that begins with the word "disabled" (any ASCII case, after leading white
  // space, followed by nothing or by a tab, space, "-", "." or ":") keeps the type in the
  // catalogue but out of every listing.
  bool is_disabled() const;

  friend bool operator==(const AgentDefinition&, const AgentDefinition&) = default;
};

// A built-in agent type, and the entry of one line of the agent listing: a definition without
// provider, effort and source.
struct AgentSpec {
  tool::ToolFilter tool_filter;
  std::string system_prompt;
  std::string name;
  std::string description;
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::optional<std::string> isolation;
  std::optional<std::string> memory;
  std::optional<std::string> permission_mode;
  bool background = false;

  friend bool operator==(const AgentSpec&, const AgentSpec&) = default;
};

// "User", "Project", "Project, gitignored", "CLI flag", "Managed": where a file agent lives, as
// the agents dialog labels it.
std::string_view agent_location_label(AgentLocation location);

// Where a definition came from as one small number that reports can carry and compare: 0
// built-in, 1 to 5 a file's location (its AgentLocation value plus one), 6 a plugin. Stable.
std::uint8_t agent_source_code(const AgentSource& source);

// The definition of a built-in type: every field copied, provider and effort absent, source
// BuiltIn.
AgentDefinition spec_to_definition(const AgentSpec& spec);

// The listing entry of a definition.
AgentSpec agent_listing_entry(const AgentDefinition& definition);

// The disabled test of `is_disabled`, on a description.
bool description_disables(std::string_view description);

// "isolation: worktree" in any ASCII case.
bool isolates_in_worktree(const std::optional<std::string>& isolation);

}  // namespace tavik::agents
