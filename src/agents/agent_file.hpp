#pragma once
// Writing a new agent definition file, and where agent files of each location live.
//
// The text written reads back through the loader to the same name, description, tools, model,
// effort, memory scope and (trimmed) prompt. Paths are texts joined with "/", as the agents
// dialog shows them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/agent_record.hpp"
#include "agents/definition.hpp"
#include "platform/base/error.hpp"

namespace tavik::agents {

// The complete file text. `tools` exactly {"*"} writes no tools line; an empty list writes
// "tools: " (which reads back as every tool).
std::string write_agent_definition(std::string_view name, std::string_view description,
                                   const std::optional<std::vector<std::string>>& tools, std::string_view system_prompt,
                                   const std::optional<std::string>& color, const std::optional<std::string>& model,
                                   std::optional<AgentMemoryScope> memory_scope,
                                   const std::optional<std::string>& effort);

// The description as written between the quotes of its line: \ to \\, " to \", line break to \n.
std::string escape_description(std::string_view text);

// Joins with single "/" between segments ("a/" + "/b" is "a/b").
std::string join_path_segments(const std::vector<std::string_view>& segments);

struct AgentPaths {
  std::string project_dir;
  std::string config_dir;
  std::string managed_dir;
  std::string project_dir_name = ".tavik";
};

// The dialog's paths: the working directory, the configuration directory (also as the managed
// one), backslashes turned into "/".
AgentPaths agent_paths_for(const std::filesystem::path& project_dir, const std::filesystem::path& config_dir);

enum class AgentPathError { FlagSettingsHasNoPath, PluginHasNoPath, BuiltInHasNoPath };
std::string_view agent_path_error_name(AgentPathError error);

template <class T>
using PathResult = std::variant<T, AgentPathError>;

PathResult<std::string> agents_dir_for_location(const AgentPaths& paths, AgentLocation location);
PathResult<std::string> agent_file_path(const AgentPaths& paths, AgentLocation location, std::string_view agent_type);
// "Built-in" for a built-in agent; the file of a file agent (its stem, else its type, + ".md").
PathResult<std::string> agent_definition_file_path(const AgentPaths& paths, const AgentRecord& agent);
// Where the dialog says an agent lives: "Built-in", "Plugin: <name>", "CLI argument",
// "./.tavik/agents/<stem>.md" for a project agent, else its file path.
std::string agent_source_label(const AgentPaths& paths, const AgentRecord& agent);

// Creates the location's agents directory and writes the new file whole. The agent type must
// pass `validate_agent_type`; an existing file (or link) is never replaced: that fails with
// "file already exists: <path>". Returns the file's path.
Result<std::string> save_agent_file(const AgentPaths& paths, AgentLocation location, std::string_view agent_type,
                                    std::string_view file_text);

// The file text with one front-matter key set: the key's first line becomes "<key>: <value>",
// its later lines go (the reader takes the last one), and a key the front matter lacks gets a
// line before the closing "---"; an absent value removes every line of the key. Keys are matched
// as the reader matches them (the trimmed text before the first colon). Every other byte stays
// as it was, line endings included. nullopt when the text has no front matter.
std::optional<std::string> set_front_matter_value(std::string_view file_text, std::string_view key,
                                                  const std::optional<std::string>& value);

// Sets one front-matter key in a file agent's file, read afresh, and replaces the file whole
// through a temporary file. A symbolic link in the project's agents directory is replaced by a
// file of the project's own instead of being written through; the user's own files follow their
// links. Refused: agents without a file, a value that is not one line, a file without front
// matter. Returns the file's path.
Result<std::string> update_agent_file_field(const AgentPaths& paths, const AgentRecord& agent, std::string_view key,
                                            const std::optional<std::string>& value);

// Deletes a file agent's file (one already gone counts as deleted); returns its path. Built-in
// and plugin agents have none. A removal the system refuses fails with its own words in the form
// the agents dialog shows after "Delete failed: ", `Other("…")`.
Result<std::string> delete_agent_file(const AgentPaths& paths, const AgentRecord& agent);

}  // namespace tavik::agents
