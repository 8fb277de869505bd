/*
 * Sorts registered tools into load classes and turns them, together with MCP tools, into what one
 * turn sends: full definitions, names of deferred tools and a searchable catalogue. turn_tool_set
 * is where the pieces meet; the collectors walk the registry in order and differ only in which
 * predicate they apply and what they build. Those predicates rest on tool_load_class, the
 * loaded-tool set and the optional filter. Names and catalogue entries are picked by the same
 * tests, and the emptiness of the finished catalogue then decides which definitions go out.
 */
#include "engine-core/prompt/tool_projection.hpp"

#include <algorithm>
#include <array>

#include "engine-core/prompt/env_switch.hpp"
#include "engine-core/prompt/shared_schemas.hpp"
#include "mcp/descriptors.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::engine::tool_projection {

namespace {

// ToolSearch and InvokeDeferredTool must stay in this list, because deferred tools are found and
// called through them. The order is free since lookup is a linear scan, but the array size has to
// follow the entries: too many do not compile, too few leave empty names at the end.
constexpr std::array<std::string_view, 19> kAlwaysLoaded = {"Read",
                                                            "Glob",
                                                            "Grep",
                                                            "Edit",
                                                            "Bash",
                                                            "Write",
                                                            "Skill",
                                                            "Agent",
                                                            "TaskGet",
                                                            "TaskList",
                                                            "TaskCreate",
                                                            "TaskUpdate",
                                                            "ToolSearch",
                                                            "ExitPlanMode",
                                                            "EnterPlanMode",
                                                            "AskUserQuestion",
                                                            "EscalateQuestion",
                                                            "ResolveEscalation",
                                                            "InvokeDeferredTool"};

// These are deferred whatever the tool's own is_deferred() answers. A name in both lists would
// count as always loaded, since that list is tested first.
constexpr std::array<std::string_view, 13> kDeferred = {
    "Mcp",        "Sleep",      "Workflow",   "CronList",   "WebSearch",   "PowerShell",      "SaveMemory",
    "CronCreate", "CronDelete", "TeamCreate", "TeamDelete", "SendMessage", "StructuredOutput"};

// Works on the fixed arrays of views as well as on a projected tool's vector of strings, because
// both element types compare with a string_view.
bool contains(const auto& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool allowed(const tool::ToolFilter& filter, const tool::Tool& tool) {
  return filter_allows(filter, tool.name(), tool.aliases());
}

// A null filter admits everything. MCP tools carry no aliases, so a filter has to name the full
// dynamic name to match one.
bool mcp_allowed(const tool::ToolFilter* filter, std::string_view dynamic_name) {
  return !filter || filter_allows(*filter, dynamic_name, {});
}

// The description comes from prompt(), the long text meant for the model, whereas catalogue_entry
// takes description(). Aliases are copied into owned strings because to_definitions still needs
// them after the tool itself is out of reach.
ProjectedTool project(const tool::Tool& tool) {
  ProjectedTool p{tool.name(), std::string(tool.prompt()), shared_schema(tool.name(), tool.input_schema()), {}};
  for (auto a : tool.aliases()) p.aliases.emplace_back(a);
  return p;
}

DeferredToolEntry catalogue_entry(const tool::Tool& tool) {
  std::optional<std::string> hint;
  if (auto h = tool.search_hint()) hint = std::string(*h);
  return DeferredToolEntry(tool.name(), std::string(tool.description()), shared_schema(tool.name(), tool.input_schema()),
                           std::move(hint));
}

// A deferred tool becomes active once the loaded set holds its name or an alias. For an enabled
// tool this is the exact opposite of is_unloaded_deferred, so the tool is either sent in full or
// listed as deferred, not both.
bool is_active(const tool::Tool& tool, const LoadedTools* loaded) {
  switch (tool_load_class(tool)) {
    case ToolLoadClass::Disabled:
      return false;
    case ToolLoadClass::AlwaysLoaded:
      return true;
    case ToolLoadClass::Deferred:
      return is_tool_loaded(loaded, tool);
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new class is added without a case.
  return false;
}

bool is_unloaded_deferred(const tool::Tool& tool, const LoadedTools* loaded) {
  return tool_load_class(tool) == ToolLoadClass::Deferred && !is_tool_loaded(loaded, tool);
}

}  // namespace

// The order of tests is the rule: disabled beats both lists, and the lists beat the tool's own
// wish. So WebSearch is deferred even if is_deferred() returns false, and Read is always loaded
// even if it returns true. Only the primary name is looked up, not the aliases.
ToolLoadClass tool_load_class(const tool::Tool& tool) {
  if (!tool.is_enabled()) return ToolLoadClass::Disabled;
  const std::string name = tool.name();
  if (contains(kAlwaysLoaded, name)) return ToolLoadClass::AlwaysLoaded;
  if (contains(kDeferred, name)) return ToolLoadClass::Deferred;
  return tool.is_deferred() ? ToolLoadClass::Deferred : ToolLoadClass::AlwaysLoaded;
}

bool filter_allows(const tool::ToolFilter& filter, std::string_view name,
                   const std::vector<std::string_view>& aliases) {
  return tool::filter::allows_tool(filter, name, aliases);
}

// turn_tool_set does not consult this switch; it obeys the deferral flag in its inputs, so the
// caller has to carry the value over.
bool tool_search_enabled() { return env_switch_default_on("TAVIK_ENABLE_TOOL_SEARCH"); }

bool is_tool_loaded(const LoadedTools* loaded, const tool::Tool& tool) {
  // No set means nothing has been loaded, so every deferred tool then counts as unloaded.
  if (!loaded) return false;
  if (loaded->contains(tool.name())) return true;
  for (auto a : tool.aliases()) {
    if (loaded->contains(a)) return true;
  }
  return false;
}


std::vector<api::ToolDefinition> to_definitions(const std::vector<ProjectedTool>& tools) {
  std::vector<api::ToolDefinition> out;
  out.reserve(tools.size());
  for (const auto& t : tools) {
    out.push_back({t.name, t.description, t.input_schema});
    // The twin shares the description and schema of its tool. Read followed by a Workflow with the
    // alias gives three definitions: Read, Workflow, RunWorkflow.
    if (t.name == "Workflow" && contains(t.aliases, "RunWorkflow")) {
      out.push_back({"RunWorkflow", t.description, t.input_schema});
    }
  }
  return out;
}

std::vector<ProjectedTool> tool_definitions(const tool::ToolRegistry& registry) {
  std::vector<ProjectedTool> out;
  for (const auto& t : registry.tools()) {
    if (t->is_enabled()) out.push_back(project(*t));
  }
  return out;
}

std::vector<ProjectedTool> filtered_tool_definitions(const tool::ToolRegistry& registry,
                                                     const tool::ToolFilter& filter) {
  std::vector<ProjectedTool> out;
  for (const auto& t : registry.tools()) {
    if (t->is_enabled() && allowed(filter, *t)) out.push_back(project(*t));
  }
  return out;
}

std::vector<ProjectedTool> active_tool_definitions(const tool::ToolRegistry& registry, const LoadedTools* loaded) {
  std::vector<ProjectedTool> out;
  for (const auto& t : registry.tools()) {
    if (is_active(*t, loaded)) out.push_back(project(*t));
  }
  return out;
}

// Unlike its siblings this returns finished definitions, so its result must not go through
// to_definitions again. The filter judges a tool once by name and aliases together, and the
// RunWorkflow twin is added afterwards without a verdict of its own.
std::vector<api::ToolDefinition> filtered_active_tool_definitions(const tool::ToolRegistry& registry,
                                                                  const tool::ToolFilter& filter,
                                                                  const LoadedTools* loaded) {
  std::vector<ProjectedTool> out;
  for (const auto& t : registry.tools()) {
    if (is_active(*t, loaded) && allowed(filter, *t)) out.push_back(project(*t));
  }
  return to_definitions(out);
}

std::vector<std::string> deferred_tool_names(const tool::ToolRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& t : registry.tools()) {
    if (tool_load_class(*t) == ToolLoadClass::Deferred) out.push_back(t->name());
  }
  return out;
}

// With a null loaded set this gives the same list as deferred_tool_names.
std::vector<std::string> unloaded_deferred_tool_names(const tool::ToolRegistry& registry, const LoadedTools* loaded) {
  std::vector<std::string> out;
  for (const auto& t : registry.tools()) {
    if (is_unloaded_deferred(*t, loaded)) out.push_back(t->name());
  }
  return out;
}

std::vector<std::string> filtered_deferred_names(const tool::ToolRegistry& registry, const tool::ToolFilter& filter,
                                                 const LoadedTools* loaded) {
  std::vector<std::string> out;
  for (const auto& t : registry.tools()) {
    if (is_unloaded_deferred(*t, loaded) && allowed(filter, *t)) out.push_back(t->name());
  }
  return out;
}

std::vector<DeferredToolEntry> deferred_tool_catalog(const tool::ToolRegistry& registry, const LoadedTools* loaded) {
  std::vector<DeferredToolEntry> out;
  for (const auto& t : registry.tools()) {
    if (is_unloaded_deferred(*t, loaded)) out.push_back(catalogue_entry(*t));
  }
  return out;
}

std::vector<DeferredToolEntry> filtered_deferred_catalogue(const tool::ToolRegistry& registry,
                                                           const tool::ToolFilter& filter, const LoadedTools* loaded) {
  std::vector<DeferredToolEntry> out;
  for (const auto& t : registry.tools()) {
    if (is_unloaded_deferred(*t, loaded) && allowed(filter, *t)) out.push_back(catalogue_entry(*t));
  }
  return out;
}

TurnToolSet turn_tool_set(const TurnToolSetInputs& in) {
  // A static empty list lets the reference below bind without copying the caller's vector and
  // without a null check in each loop.
  static const std::vector<McpToolListing> kNoMcp;
  const auto& mcp = in.mcp_tools ? *in.mcp_tools : kNoMcp;
  // Runs parallel to mcp: index i means the same tool in both, so neither may be filtered or
  // reordered before the last loop.
  std::vector<std::string> mcp_names;
  mcp_names.reserve(mcp.size());
  for (const auto& l : mcp) mcp_names.push_back(mcp::dynamic_tool_name(l.server, l.tool.name));

  TurnToolSet set;

  // A filter takes precedence, then the loaded set, and the fallback names serve only when neither
  // is given. The fallback is copied as it stands, without a check against the registry.
  if (in.deferral) {
    if (in.filter) {
      set.deferred_names = filtered_deferred_names(in.registry, *in.filter, in.loaded);
    } else if (in.loaded) {
      set.deferred_names = unloaded_deferred_tool_names(in.registry, in.loaded);
    } else if (in.fallback_deferred_names) {
      set.deferred_names = *in.fallback_deferred_names;
    }
    for (std::size_t i = 0; i < mcp.size(); ++i) {
      if (!mcp[i].tool.always_load && mcp_allowed(in.filter, mcp_names[i])) set.deferred_names.push_back(mcp_names[i]);
    }
  }

  std::vector<DeferredToolEntry> catalogue;
  if (in.deferral) {
    catalogue = in.filter ? filtered_deferred_catalogue(in.registry, *in.filter, in.loaded)
                          : deferred_tool_catalog(in.registry, in.loaded);
    // Uses the same test as the name loop above; change both together, or a tool could be named to
    // the model without a catalogue entry to find.
    for (std::size_t i = 0; i < mcp.size(); ++i) {
      const auto& d = mcp[i].tool;
      if (!d.always_load && mcp_allowed(in.filter, mcp_names[i])) {
        catalogue.emplace_back(mcp_names[i], d.description, d.input_schema, d.search_hint);
      }
    }
  }

  // Empty means deferral is off, or no admitted tool is left to defer. If three deferred tools
  // exist, all are loaded and no MCP tool is deferred, the else branch sends all three in full and
  // drops ToolSearch. With deferral off it also sends deferred tools that were never loaded.
  if (!catalogue.empty()) {
    set.definitions = in.filter ? filtered_active_tool_definitions(in.registry, *in.filter, in.loaded)
                                : to_definitions(active_tool_definitions(in.registry, in.loaded));
  } else {
    set.definitions =
        to_definitions(in.filter ? filtered_tool_definitions(in.registry, *in.filter) : tool_definitions(in.registry));
    // Nothing is deferred, so there is nothing to search.
    std::erase_if(set.definitions, [](const api::ToolDefinition& d) { return d.name == "ToolSearch"; });
  }
  // The move has to follow the emptiness test above. An empty catalogue still gets its own vector,
  // so readers can dereference the pointer without a check.
  set.catalogue = std::make_shared<const std::vector<DeferredToolEntry>>(std::move(catalogue));

  // Always-loaded MCP tools come after the registered ones, in listing order, and do not depend on
  // the deferral flag.
  for (std::size_t i = 0; i < mcp.size(); ++i) {
    const auto& d = mcp[i].tool;
    if (d.always_load && mcp_allowed(in.filter, mcp_names[i])) {
      set.definitions.push_back({mcp_names[i], d.description, d.input_schema});
    }
  }
  return set;
}

}  // namespace tavik::engine::tool_projection
