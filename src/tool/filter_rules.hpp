#pragma once
// The rules of tool filters beyond membership by name: aliases, combination, summaries, the
// session's shared filter and the default filter of a front end.
//
// A tool matches an entry when the entry equals its name or one of its aliases, byte for byte;
// deny always wins. Filters only narrow when combined: a tool passes `intersect_tool_filters(f, g)`
// exactly when it passes both. A front end holds the session's filter in a SharedToolFilterCell
// that it may replace; each turn takes a snapshot and narrows it.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tool/tool_filter.hpp"

namespace tavik::tool {

// One filter behind a reader-writer lock, shared by a front end and the turns it starts.
class SharedToolFilterCell {
 public:
  explicit SharedToolFilterCell(ToolFilter filter = {}) : filter_(std::move(filter)) {}
  ToolFilter snapshot() const {
    std::shared_lock lock(mutex_);
    return filter_;
  }
  void set(ToolFilter filter) {
    std::unique_lock lock(mutex_);
    filter_ = std::move(filter);
  }

 private:
  mutable std::shared_mutex mutex_;
  ToolFilter filter_;
};

using SharedToolFilterHandle = std::shared_ptr<SharedToolFilterCell>;

// What a run has of the things some tools cannot work without.
struct RunCapabilities {
  bool web_search = false;  // a provider that runs WebSearch itself (the ChatGPT backend)
  bool mcp_client = false;  // an MCP client on the tools' context, which Mcp calls through
  bool powershell = false;  // `pwsh` installed, the program PowerShell runs
  // A road to a coordinator on the tools' context, which EscalateQuestion asks through: only a
  // background worker's has one. A session's own turns, a foreground worker and a teammate have
  // nobody to put the question to.
  bool escalation_client = false;
};

namespace filter {
// Deny wins; the name and every alias count on both sides.
bool allows_tool(const ToolFilter& filter, std::string_view name, const std::vector<std::string_view>& aliases);
// Allowed: the intersection when both have one, else the one present; denied: the union.
ToolFilter intersect_tool_filters(const ToolFilter& a, const ToolFilter& b);
// The filter of a turn run as an agent type: the turn's and the agent's intersected when both are
// there, else the one that is, else none. The agent only ever narrows the turn.
std::optional<ToolFilter> merge_agent_tool_filter(const std::optional<ToolFilter>& turn,
                                                  const std::optional<ToolFilter>& agent);
std::vector<std::string> denied_tool_names(const ToolFilter& filter);
// Adds the tools that change the project or escape a read-only role to `denied`.
ToolFilter deny_modifying_tools(ToolFilter filter);

// Adds to `denied` each tool the run lacks what it needs for: offered, it could only fail. The
// session's turns, its workers and its teammates all take their offer through this one rule.
void deny_unrunnable_tools(ToolFilter& filter, const RunCapabilities& run);

// "Glob, Grep, Read" for an allowed set; "*" for the unrestricted filter; "All tools except
// Edit, Write" for a deny list; "No tools" for a present but empty allowed set.
std::string tool_filter_summary(const ToolFilter& filter);
void set_shared_filter(const SharedToolFilterHandle& shared, ToolFilter filter);
ToolFilter shared_filter_snapshot(const SharedToolFilterHandle& shared);

// A comma-separated list of tool names: pieces trimmed of Unicode white space, empty ones
// dropped, kept as written (no case folding, no alias resolution), sorted, duplicates removed.
std::set<std::string, std::less<>> parse_tool_name_list(std::string_view value);

// The tools a session in coordinator mode may use, and those of the workers it spawns.
const std::vector<std::string>& coordinator_tool_names();
const std::vector<std::string>& worker_tool_names();

// The session's default filter: the coordinator list (in coordinator mode), narrowed by an allow
// list and extended by a deny list (the values of TAVIK_ALLOW_TOOLS and TAVIK_DENY_TOOLS; nullopt
// or invalid UTF-8: unset; a list without names restricts nothing).
ToolFilter default_tool_filter(bool coordinator_mode, std::optional<std::string_view> allow_tools,
                               std::optional<std::string_view> deny_tools);

// The filter of a coordinator's workers: the worker list, narrowed and extended the same way.
ToolFilter coordinator_worker_filter(std::optional<std::string_view> allow_tools,
                                     std::optional<std::string_view> deny_tools);
}  // namespace filter

}  // namespace tavik::tool
