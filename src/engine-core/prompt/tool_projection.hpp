#pragma once
// Which tools the provider sees on a turn. Every registered tool is disabled, always loaded or
// deferred. With deferral on, deferred tools that the session has not loaded yet are only named
// to the model (found through ToolSearch, called through InvokeDeferredTool) and described in a
// catalogue; the rest is sent with full definitions. MCP tools are sent unless their server marks
// them as not always loaded, in which case they are deferred like built-in ones.
//
// Stateless: every call reads the registry, the filter and the loaded-tool set as they are.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "platform/json/json.hpp"
#include "platform/json/shared_value.hpp"
#include "tool/registry.hpp"
#include "tool/tool_search.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::engine::tool_projection {

enum class ToolLoadClass { Disabled, AlwaysLoaded, Deferred };

// Disabled when the tool says so; a fixed set of core tools always loaded, a fixed set of
// occasional tools deferred; any other tool deferred when it asks to be.
ToolLoadClass tool_load_class(const tool::Tool& tool);

// The filter's verdict over a name and its aliases: refused when any of them is denied; with an
// allowed set, admitted only when one of them is allowed.
bool filter_allows(const tool::ToolFilter& filter, std::string_view name, const std::vector<std::string_view>& aliases);

// The switch for deferred loading: on unless TAVIK_ENABLE_TOOL_SEARCH, trimmed and lower-cased,
// is 0, no, off or false. Read afresh on every call.
bool tool_search_enabled();

using LoadedTools = std::set<std::string, std::less<>>;

// The loaded-tool set holds the tool's name or one of its aliases.
bool is_tool_loaded(const LoadedTools* loaded, const tool::Tool& tool);

// One entry of the catalogue that ToolSearch searches.
using DeferredToolEntry = tool::DeferredToolEntry;
using SharedCatalogue = std::shared_ptr<const std::vector<DeferredToolEntry>>;

// A tool of a connected MCP server as the projection reads it.
struct McpToolDescriptor {
  std::string name;
  std::string description;
  json::Value input_schema;
  std::optional<std::string> search_hint;
  bool always_load = true;  // false only when the server says so explicitly
};
struct McpToolListing {
  std::string server;
  McpToolDescriptor tool;
};


// A registered tool as the projection sees it; `description` is the tool's prompt text.
struct ProjectedTool {
  std::string name;
  std::string description;
  json::SharedValue input_schema;  // shared with the definitions made of it
  std::vector<std::string> aliases;
};

// The provider definitions of projected tools: one each, plus a RunWorkflow twin directly after
// a Workflow tool that has that alias.
std::vector<api::ToolDefinition> to_definitions(const std::vector<ProjectedTool>& tools);

// Collectors, in registration order.
std::vector<ProjectedTool> tool_definitions(const tool::ToolRegistry& registry);
std::vector<ProjectedTool> filtered_tool_definitions(const tool::ToolRegistry& registry,
                                                     const tool::ToolFilter& filter);
std::vector<ProjectedTool> active_tool_definitions(const tool::ToolRegistry& registry, const LoadedTools* loaded);
std::vector<api::ToolDefinition> filtered_active_tool_definitions(const tool::ToolRegistry& registry,
                                                                  const tool::ToolFilter& filter,
                                                                  const LoadedTools* loaded);
std::vector<std::string> deferred_tool_names(const tool::ToolRegistry& registry);
std::vector<std::string> unloaded_deferred_tool_names(const tool::ToolRegistry& registry, const LoadedTools* loaded);
std::vector<std::string> filtered_deferred_names(const tool::ToolRegistry& registry, const tool::ToolFilter& filter,
                                                 const LoadedTools* loaded);
std::vector<DeferredToolEntry> deferred_tool_catalog(const tool::ToolRegistry& registry, const LoadedTools* loaded);
std::vector<DeferredToolEntry> filtered_deferred_catalogue(const tool::ToolRegistry& registry,
                                                           const tool::ToolFilter& filter, const LoadedTools* loaded);

struct TurnToolSet {
  std::vector<api::ToolDefinition> definitions;  // sent to the provider, in this order
  std::vector<std::string> deferred_names;       // named to the model, found through ToolSearch
  SharedCatalogue catalogue;                     // never null
};

struct TurnToolSetInputs {
  const tool::ToolRegistry& registry;
  bool deferral = true;
  const tool::ToolFilter* filter = nullptr;
  const LoadedTools* loaded = nullptr;
  const std::vector<std::string>* fallback_deferred_names = nullptr;  // null: none
  const std::vector<McpToolListing>* mcp_tools = nullptr;             // null: none
};

TurnToolSet turn_tool_set(const TurnToolSetInputs& inputs);

}  // namespace tavik::engine::tool_projection
