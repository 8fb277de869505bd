#pragma once
// The session's catalogue of agent types: the built-in types, then the agent files of the
// session's local plugins (<plugin>/agents), then the user's (<config dir>/agents), then the
// project's (<project>/.tavik/agents).
//
//   AgentRegistry agents = load_agent_definitions(project_dir, config_dir);
//   if (const AgentDefinition* d = agents.find("explore")) ...   // finds the built-in "Explore"
//
// A later source replaces an earlier type of the same name while the name keeps its first place
// in the listing order. Names are exact ("explore" and "Explore" are two types) except that
// "explore", "Explorer" and "explorer" find "Explore". A type whose description begins with the
// word "disabled" stays findable but is left out of every listing. A catalogue is built once from
// the files as they are and never changes; build a new one to see newer files.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/definition.hpp"
#include "agents/definition_file.hpp"
#include "plugins/local_plugins.hpp"

namespace tavik::agents {

class AgentRegistry {
 public:
  AgentRegistry() = default;

  // Later definitions replace earlier ones of the same name; each name keeps the place where it
  // was first met.
  static AgentRegistry from_sources(const std::vector<std::vector<AgentDefinition>>& lists);

  // Exact lookup, then the Explore aliases. Does not look at the disabled state.
  const AgentDefinition* find(std::string_view name) const;

  // The names in the order the loader first met them.
  const std::vector<std::string>& names() const { return names_; }
  const std::map<std::string, AgentDefinition, std::less<>>& definitions() const { return definitions_; }

  // Copies of the definitions that are not disabled, in listing order.
  std::vector<AgentDefinition> enabled() const;

  // The agent files the loader found and left out, each with what to change; a file the user
  // wrote must not vanish without a word.
  const std::vector<AgentFileProblem>& problems() const { return problems_; }
  void set_problems(std::vector<AgentFileProblem> problems) { problems_ = std::move(problems); }

  // The file left out that would have defined the type `name`: one that declares that name, else
  // one that could not be read and is named after it (`<name>.md`); the last such file, as the
  // last definition of a name wins. nullptr when no file left out is about that name.
  const AgentFileProblem* problem_for(std::string_view name) const;

 private:
  std::vector<AgentFileProblem> problems_;
  std::vector<std::string> names_;
  std::map<std::string, AgentDefinition, std::less<>> definitions_;
};

// The catalogue of a project directory, a user configuration directory and the session's local
// plugins. Never fails.
AgentRegistry load_agent_definitions(const std::filesystem::path& project_dir, const std::filesystem::path& config_dir,
                                     const std::vector<plugins::LocalPlugin>& plugins = {});

// What the folders a catalogue is read from hold, as the file system describes them: each folder
// and each of its entries with its kind, size, inode and change times, taken without opening a
// file. Two stamps that differ mean a file was added, removed, renamed or written since. A stamp
// is not `settled` while one of those times lies within the last two seconds: a second write in
// the same timestamp tick can leave every field as it was, so only a settled stamp that is
// unchanged says nothing changed.
struct AgentFoldersStamp {
  struct Entry {
    std::string path;
    bool present = false;
    unsigned mode = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modified_ns = 0;
    long long changed_ns = 0;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  bool settled = true;
  bool operator==(const AgentFoldersStamp& other) const { return entries == other.entries; }
};

AgentFoldersStamp agent_folders_stamp(const std::filesystem::path& project_dir, const std::filesystem::path& config_dir,
                                      const std::vector<plugins::LocalPlugin>& plugins = {});

// The free-function spellings of the lookups.
const AgentDefinition* find_agent_definition(const AgentRegistry& registry, std::string_view name);
std::vector<AgentDefinition> resolve_enabled_agents(const AgentRegistry& registry);

// "- {name}: {description} (Tools: {tools})".
std::string format_agent_listing_line(const AgentSpec& entry);

// One line per enabled type, joined with "\n" (no final line break); empty when none.
std::string agent_listing_text(const AgentRegistry& registry);
// The same without the types that run in their own git worktree.
std::string agent_listing_text_without_worktree(const AgentRegistry& registry);

}  // namespace tavik::agents
