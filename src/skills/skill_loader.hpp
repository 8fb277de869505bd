#pragma once
// Filling a session's SkillRegistry.
//
// At start-up `load_skills` registers the built-in skills, then the skills and commands folders
// of the session's local plugins, then scans twelve roots in order (skills roots before commands
// roots; user before project; .tavik before .verado before .codex), so the last registration of
// a name wins: anything on disk beats a built-in skill, the user and the project beat a plugin,
// the project beats the user. Skills with a `paths` list are kept pending in the SkillState.
//
// After each batch of tool calls the query loop runs `discover_skills` with the paths the file
// tools touched: pending skills whose patterns match are registered, and skills directories
// nested between a touched file and the project directory are loaded once (known_dirs).
//
// Nothing on disk is an error: a missing root, an unreadable file or a bad front matter only
// leaves the item out. So does a project root's file that is a link leading out of the project's
// work tree (or, outside a repository, out of the project directory). Lock order: the SkillState mutex, then the registry's lock; no lock is
// held across file-system work.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "plugins/local_plugins.hpp"
#include "skills/discovery.hpp"
#include "skills/skill_registry.hpp"

namespace tavik::skills {

struct SkillLoaderInput {
  std::string config_dir;
  std::string project_dir;
  std::string session_id;
  std::vector<plugins::LocalPlugin> plugins{};
};

struct SkillRoot {
  std::string path;
  bool user = false;
  bool commands = false;
  bool plugin = false;
  // A project root's files are read only where their links end inside this directory (the
  // project's git work tree, else the project directory); none: no such bound.
  std::optional<std::string> bound{};
};

struct SkillState {
  std::mutex mutex;  // "skill state"
  std::vector<SkillDefinition> pending;
  std::vector<std::string> activated_names;
  std::string session_id;
  std::string project_dir;
  std::optional<std::string> bound;  // the project roots' bound, for directories found later
  std::set<std::string> known_dirs;
};
using SharedSkillState = std::shared_ptr<SkillState>;

namespace skill_loader {

std::vector<SkillRoot> skill_roots(std::string_view config_dir, std::string_view project_dir);
// The plugins' skills folders, then their commands folders, in the order of the plugins.
std::vector<SkillRoot> plugin_skill_roots(const std::vector<plugins::LocalPlugin>& plugins);
std::optional<std::string> home_join(std::string_view first, std::string_view second);
// The directory a project's skill files must lead into: the canonical top of the git work tree
// holding `project_dir`, else the canonical project directory. Runs git.
std::string project_bound(std::string_view project_dir);
std::vector<SkillFile> load_skill_dir(const SkillRoot& root);
std::vector<SkillFile> load_commands_dir(const SkillRoot& root);
void register_skill(const SkillDefinition& definition, std::string_view session_id, SkillRegistry& registry);

// The whole start-up load, blocking.
SharedSkillState load_skills_blocking(const SkillLoaderInput& input, SkillRegistry& registry);
// The same on the runtime's blocking pool.
async::Task<SharedSkillState> load_skills(SkillLoaderInput input, std::shared_ptr<SkillRegistry> registry);

// The `file_path` of Read, Edit and Write and the `path` of Glob and Grep.
std::optional<std::string> path_from_tool_input(std::string_view tool_name, const json::Value& input);
std::optional<std::string> relative_to(std::string_view path, std::string_view dir);
std::vector<std::string> sibling_skill_dirs(std::string_view dir);

// The per-turn pass, blocking; true when a skill was registered.
bool discover_skills_blocking(const std::vector<std::string>& touched, SkillState& state, SkillRegistry& registry);
async::Task<bool> discover_skills(std::vector<std::string> touched, SharedSkillState state,
                                  std::shared_ptr<SkillRegistry> registry);

}  // namespace skill_loader
}  // namespace tavik::skills
