#pragma once
// The plugins a session loads from local directories (`--plugin-dir DIR`, repeatable). A plugin
// directory holds what the program already reads from a project's .tavik folder, in the same
// formats and under the same names:
//
//   review-kit/
//     agents/reviewer.md          agent types, as in .tavik/agents
//     skills/deploy/SKILL.md      skills, as in .tavik/skills
//     commands/release.md         custom slash commands, as in .tavik/commands
//
//   LocalPlugins found = resolve_local_plugins(options.plugin_dirs);
//   for (const std::string& w : found.warnings) show(w);   // never fatal
//   load_agent_definitions(project, config, found.plugins);
//
// A plugin is named after its directory ("review-kit"): that is what the agents dialog shows as
// "Plugin: review-kit". Plugins load below the user's and the project's own agents and skills, so
// a name the user or the project defines means theirs, whatever a plugin brings.
//
// A directory that is missing, not a directory or unreadable is left out with a warning that
// names the path and the fix; the session goes on without it. The same directory given twice
// loads once.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::plugins {

struct LocalPlugin {
  std::string name;             // the directory's name
  std::filesystem::path root;   // absolute, without a trailing separator

  friend bool operator==(const LocalPlugin&, const LocalPlugin&) = default;
};

struct LocalPlugins {
  std::vector<LocalPlugin> plugins;   // in the order given
  std::vector<std::string> warnings;  // one sentence each, naming the path and the fix
};

// The usable plugins among `dirs` (relative ones against the current directory), with a warning
// for each one left out and for a plugin that holds none of the folders above.
LocalPlugins resolve_local_plugins(const std::vector<std::string>& dirs);

// The folder of a plugin that holds one kind of thing ("agents", "skills", "commands").
std::filesystem::path plugin_folder(const LocalPlugin& plugin, std::string_view kind);

// The absolute, normalised form of a directory given on the command line, without a trailing
// separator, so that its last component is the directory's own name ("./kit/" -> "/cwd/kit").
std::filesystem::path absolute_plugin_dir(const std::filesystem::path& dir);

}  // namespace tavik::plugins
