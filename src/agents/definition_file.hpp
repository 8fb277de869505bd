#pragma once
// Reading agent definition files: markdown with a front matter of `key: value` lines between two
// "---" lines, the agent's system prompt as the body.
//
//   ---
//   name: reviewer
//   description: "Use after a change to review it"
//   tools: Read, Grep
//   ---
//
//   You review code...
//
// The reader is not YAML: one pair per line, the first ":" splits it, every leading and trailing
// double quote of the value is removed, unknown keys and lines without a colon are ignored, and
// the last occurrence of a known key wins (an empty value clears it). A file that cannot be used
// never stops the others: it is logged at debug level and left out, and an agent file that cannot
// be read or is unusable is also handed back as an `AgentFileProblem` for the user to see.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/definition.hpp"
#include "platform/base/error.hpp"

namespace tavik::agents {

// An agent file that was left out: the file could not be read, or it has agent front matter but
// cannot be used. `message` names the file, what is wrong and what to change; `name` is the agent
// type the file declares, when it could be read.
struct AgentFileProblem {
  std::filesystem::path path;
  std::string message;
  std::optional<std::string> name;
};

// The definitions of every `*.md` regular file of the directory (symbolic links followed), in
// listing order. A missing or unreadable directory gives nothing. Every non-empty `name` is kept
// as written. With `problems`, each file left out for a reason the user can mend is appended
// there, in listing order (a markdown file without agent front matter is not).
std::vector<AgentDefinition> load_agents_dir(const std::filesystem::path& directory, const AgentSource& source,
                                             std::vector<AgentFileProblem>* problems = nullptr);

// Parses one file's text. nullopt: the text has no agent front matter (no opening or closing
// "---", or no `name`); an error: the file is an agent file but unusable (the text names the
// path). `path` is used for messages and kept in the definition.
Result<std::optional<AgentDefinition>> parse_agent_file(std::string_view text, const std::filesystem::path& path,
                                                        const AgentSource& source);

// The value of one front-matter key as the reader sees it (quotes stripped, last one wins, blank
// means absent): for keys the definition does not keep, such as `color`.
std::optional<std::string> front_matter_value(std::string_view file_text, std::string_view key);

// The description unescaping of the front-matter line: \" \\ \n, any other escaped character
// stands for itself, a final lone backslash stays.
std::string unescape_description(std::string_view value);

// "accept-edits", "Bypass", ... to the mode's name; nullopt for anything outside the mapping.
std::optional<std::string> normalize_permission_mode(std::string_view value);

}  // namespace tavik::agents
