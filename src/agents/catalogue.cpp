#include "agents/catalogue.hpp"

#include <algorithm>

#include "agents/builtin_agents.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::agents {
namespace {

std::string listing(const AgentRegistry& registry, bool without_worktree) {
  std::string out;
  for (const std::string& name : registry.names()) {
    const auto it = registry.definitions().find(name);
    if (it == registry.definitions().end() || it->second.is_disabled()) continue;
    if (without_worktree && isolates_in_worktree(it->second.isolation)) continue;
    if (!out.empty()) out += '\n';
    out += format_agent_listing_line(agent_listing_entry(it->second));
  }
  return out;
}

}  // namespace

AgentRegistry AgentRegistry::from_sources(const std::vector<std::vector<AgentDefinition>>& lists) {
  AgentRegistry r;
  for (const auto& list : lists) {
    for (const AgentDefinition& d : list) {
      if (!r.definitions_.contains(d.name) && std::find(r.names_.begin(), r.names_.end(), d.name) == r.names_.end()) {
        r.names_.push_back(d.name);
      }
      r.definitions_.insert_or_assign(d.name, d);
    }
  }
  return r;
}

const AgentDefinition* AgentRegistry::find(std::string_view name) const {
  if (const auto it = definitions_.find(name); it != definitions_.end()) return &it->second;
  if (name == "explore" || name == "Explorer" || name == "explorer") {
    if (const auto it = definitions_.find(std::string_view("Explore")); it != definitions_.end()) return &it->second;
  }
  return nullptr;
}

const AgentFileProblem* AgentRegistry::problem_for(std::string_view name) const {
  const AgentFileProblem* found = nullptr;
  for (const AgentFileProblem& problem : problems_) {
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
  for (const plugins::LocalPlugin& plugin : plugins) {
    std::vector<AgentDefinition> one =
        load_agents_dir(plugins::plugin_folder(plugin, "agents"), PluginSource{plugin.name}, &problems);
    from_plugins.insert(from_plugins.end(), one.begin(), one.end());
  }
  std::vector<AgentDefinition> user =
      load_agents_dir(config_dir / "agents", FileSource{AgentLocation::UserSettings}, &problems);
  std::vector<AgentDefinition> project =
      load_agents_dir(project_dir / ".tavik" / "agents", FileSource{AgentLocation::ProjectSettings}, &problems);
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
