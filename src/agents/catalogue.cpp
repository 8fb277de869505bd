/*
 * Builds the agent catalogue from the built-in types and the agent folders, looks types up in it,
 * writes the listing text, and takes stamps that tell a caller whether the folders changed.
 * Loading and stamping get their folders from one shared helper, so a stamp covers the same
 * folders the loader reads. The loader sorts what it reads into one list per kind of source, and
 * the order of those lists decides which definition of a name wins. Listings walk the names in
 * first-met order and pass over disabled types.
 */
#include "agents/catalogue.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "agents/builtin_agents.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::agents {
namespace {

std::string listing(const AgentRegistry& registry, bool without_worktree) {
  std::string out;
  // The map iterates sorted by name, so the walk goes over `names()` to keep the catalogue's own
  // order.
  for (const std::string& name : registry.names()) {
    const auto it = registry.definitions().find(name);
    if (it == registry.definitions().end() || it->second.is_disabled()) continue;
    if (without_worktree && isolates_in_worktree(it->second.isolation)) continue;
    if (!out.empty()) out += '\n';
    out += format_agent_listing_line(agent_listing_entry(it->second));
  }
  return out;
}

// `source` is written into every definition loaded from `path`; the loader also uses it to pick
// the list they join.
struct AgentFolder {
  std::filesystem::path path;
  AgentSource source;
};

// The folders agent files are read from, in the order their definitions are laid over each other.
std::vector<AgentFolder> agent_folders(const std::filesystem::path& project_dir,
                                       const std::filesystem::path& config_dir,
                                       const std::vector<plugins::LocalPlugin>& plugins) {
  std::vector<AgentFolder> out;
  for (const plugins::LocalPlugin& plugin : plugins)
    out.push_back({plugins::plugin_folder(plugin, "agents"), PluginSource{plugin.name}});
  out.push_back({config_dir / "agents", FileSource{AgentLocation::UserSettings}});
  out.push_back({project_dir / ".tavik" / "agents", FileSource{AgentLocation::ProjectSettings}});
  return out;
}

long long nanoseconds(const struct timespec& t) {
  // The factor is a long long, so the product is computed in that type: 1 s and 500 ns give
  // 1'000'000'500.
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + static_cast<long long>(t.tv_nsec);
}

// Follows a link, as the loader does when it reads the file behind it.
AgentFoldersStamp::Entry stamp_entry(std::string path) {
  AgentFoldersStamp::Entry entry;
  entry.path = std::move(path);
  struct stat st {};
  // A failed stat still yields an entry, with `present` false and the other fields at their
  // defaults, so a missing folder that appears later changes the stamp.
  if (::stat(entry.path.c_str(), &st) != 0) return entry;
  entry.present = true;
  entry.mode = static_cast<unsigned>(st.st_mode);
  entry.inode = static_cast<unsigned long long>(st.st_ino);
  entry.size = static_cast<long long>(st.st_size);
  entry.modified_ns = nanoseconds(st.st_mtim);
  // The change time also moves when only the mode changes or when a program sets the modification
  // time back.
  entry.changed_ns = nanoseconds(st.st_ctim);
  return entry;
}

}  // namespace

AgentFoldersStamp agent_folders_stamp(const std::filesystem::path& project_dir, const std::filesystem::path& config_dir,
                                      const std::vector<plugins::LocalPlugin>& plugins) {
  AgentFoldersStamp stamp;
  for (const AgentFolder& folder : agent_folders(project_dir, config_dir, plugins)) {
    stamp.entries.push_back(stamp_entry(folder.path.string()));
    if (!stamp.entries.back().present) continue;
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.path, ec);
    // A failed increment sets `ec` and ends the loop; the names gathered so far are still stamped.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) names.push_back(it->path().string());
    // Directory order is unspecified while entries are compared position by position, so without
    // the sort two stamps of an unchanged folder could differ.
    std::sort(names.begin(), names.end());
    for (std::string& name : names) stamp.entries.push_back(stamp_entry(std::move(name)));
  }
  const long long now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  constexpr long long kUnsettledNs = 2'000'000'000LL;
  for (const AgentFoldersStamp::Entry& entry : stamp.entries) {
    // With now at 10 s, a time of 8.5 s leaves the stamp unsettled and one of exactly 8 s does
    // not; a time in the future counts as unsettled too. Equality of stamps ignores `settled`, so
    // a caller has to check it separately.
    if (entry.present && std::max(entry.modified_ns, entry.changed_ns) > now - kUnsettledNs) stamp.settled = false;
  }
  return stamp;
}

AgentRegistry AgentRegistry::from_sources(const std::vector<std::vector<AgentDefinition>>& lists) {
  AgentRegistry r;
  for (const auto& list : lists) {
    for (const AgentDefinition& d : list) {
      // Lists {A, B} and {B, C} give the names A, B, C, with B holding the second list's
      // definition.
      if (!r.definitions_.contains(d.name) && std::find(r.names_.begin(), r.names_.end(), d.name) == r.names_.end()) {
        r.names_.push_back(d.name);
      }
      // The whole definition is replaced: a field the later one leaves absent is not filled from
      // the earlier one.
      r.definitions_.insert_or_assign(d.name, d);
    }
  }
  return r;
}

const AgentDefinition* AgentRegistry::find(std::string_view name) const {
  // The exact match goes first, so a type really named "explorer" is found before the alias
  // applies. The pointer refers into this registry's map and must not outlive it.
  if (const auto it = definitions_.find(name); it != definitions_.end()) return &it->second;
  if (name == "explore" || name == "Explorer" || name == "explorer") {
    if (const auto it = definitions_.find(std::string_view("Explore")); it != definitions_.end()) return &it->second;
  }
  return nullptr;
}

const AgentFileProblem* AgentRegistry::problem_for(std::string_view name) const {
  const AgentFileProblem* found = nullptr;
  for (const AgentFileProblem& problem : problems_) {
    // A declared name rules out the file name: `reviewer.md` declaring "audit" matches "audit"
    // only. The stem counts just for a problem without a name.
    const bool about = problem.name ? *problem.name == name : problem.path.stem().string() == name;
    if (about) found = &problem;
  }
  return found;
}

std::vector<AgentDefinition> AgentRegistry::enabled() const {
  std::vector<AgentDefinition> out;
  for (const std::string& name : names_) {
    const auto it = definitions_.find(name);
    if (it != definitions_.end() && !it->second.is_disabled()) out.push_back(it->second);
  }
  return out;
}

AgentRegistry load_agent_definitions(const std::filesystem::path& project_dir, const std::filesystem::path& config_dir,
                                     const std::vector<plugins::LocalPlugin>& plugins) {
  std::vector<AgentDefinition> builtins;
  for (const AgentSpec& spec : builtin_agent_specs()) builtins.push_back(spec_to_definition(spec));
  // Plugins come before the user's and the project's files, so a type the user or the project
  // defines under the same name replaces the plugin's: what someone wrote for this machine or
  // this repository wins over what a plugin brings. Among plugins, a later one wins.
  std::vector<AgentFileProblem> problems;
  std::vector<AgentDefinition> from_plugins;
  std::vector<AgentDefinition> user;
  std::vector<AgentDefinition> project;
  for (const AgentFolder& folder : agent_folders(project_dir, config_dir, plugins)) {
    // All folders append to one problem list in precedence order, which lets `problem_for` take
    // the last match.
    std::vector<AgentDefinition> one = load_agents_dir(folder.path, folder.source, &problems);
    // Null for a plugin folder; the remaining folders carry either the user or the project
    // location, so one comparison separates them.
    const auto* file = std::get_if<FileSource>(&folder.source);
    std::vector<AgentDefinition>& into =
        !file ? from_plugins : (file->location == AgentLocation::UserSettings ? user : project);
    // Appending keeps the plugins in their given order, and that is what makes a later plugin win
    // in `from_sources`.
    into.insert(into.end(), one.begin(), one.end());
  }
  // The empty places stand for sources this loader does not fill (the command line, managed
  // settings); a caller that fills them keeps the same precedence.
  AgentRegistry registry = AgentRegistry::from_sources({builtins, from_plugins, user, project, {}, {}});
  registry.set_problems(std::move(problems));
  return registry;
}

const AgentDefinition* find_agent_definition(const AgentRegistry& registry, std::string_view name) {
  return registry.find(name);
}

std::vector<AgentDefinition> resolve_enabled_agents(const AgentRegistry& registry) { return registry.enabled(); }

std::string format_agent_listing_line(const AgentSpec& entry) {
  return "- " + entry.name + ": " + entry.description +
         " (Tools: " + tool::filter::tool_filter_summary(entry.tool_filter) + ")";
}

std::string agent_listing_text(const AgentRegistry& registry) { return listing(registry, false); }

std::string agent_listing_text_without_worktree(const AgentRegistry& registry) { return listing(registry, true); }

}  // namespace tavik::agents
