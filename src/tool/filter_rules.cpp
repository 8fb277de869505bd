#include "tool/filter_rules.hpp"

#include <algorithm>
#include <iterator>

#include "platform/text/text.hpp"
#include "platform/text/join.hpp"

namespace tavik::tool::filter {

namespace {}  // namespace

bool allows_tool(const ToolFilter& filter, std::string_view name, const std::vector<std::string_view>& aliases) {
  if (filter.denied.contains(name)) return false;
  for (auto a : aliases) {
    if (filter.denied.contains(a)) return false;
  }
  if (!filter.allowed) return true;
  if (filter.allowed->contains(name)) return true;
  return std::any_of(aliases.begin(), aliases.end(), [&](std::string_view a) { return filter.allowed->contains(a); });
}

ToolFilter intersect_tool_filters(const ToolFilter& a, const ToolFilter& b) {
  ToolFilter out;
  if (a.allowed && b.allowed) {
    out.allowed.emplace();
    std::set_intersection(a.allowed->begin(), a.allowed->end(), b.allowed->begin(), b.allowed->end(),
                          std::inserter(*out.allowed, out.allowed->end()));
  } else if (a.allowed) {
    out.allowed = a.allowed;
  } else if (b.allowed) {
    out.allowed = b.allowed;
  }
  out.denied = a.denied;
  out.denied.insert(b.denied.begin(), b.denied.end());
  return out;
}

std::optional<ToolFilter> merge_agent_tool_filter(const std::optional<ToolFilter>& turn,
                                                  const std::optional<ToolFilter>& agent) {
  if (turn && agent) return intersect_tool_filters(*turn, *agent);
  return turn ? turn : agent;
}

std::vector<std::string> denied_tool_names(const ToolFilter& filter) {
  return std::vector<std::string>(filter.denied.begin(), filter.denied.end());
}

ToolFilter deny_modifying_tools(ToolFilter filter) {
  for (const char* name : {"Agent", "ExitPlanMode", "Edit", "Write", "NotebookEdit"}) filter.denied.insert(name);
  return filter;
}

void deny_unrunnable_tools(ToolFilter& filter, const RunCapabilities& run) {
  if (!run.web_search) filter.denied.insert("WebSearch");
  if (!run.mcp_client) filter.denied.insert("Mcp");
  if (!run.powershell) filter.denied.insert("PowerShell");
  if (!run.escalation_client) filter.denied.insert("EscalateQuestion");
}

std::string tool_filter_summary(const ToolFilter& filter) {
  if (filter.allowed && !filter.allowed->empty()) return text::join(*filter.allowed, ", ");
  // A present but empty allowed set passes nothing, whatever the deny list says.
  if (filter.allowed) return "No tools";
  if (filter.denied.empty()) return "*";
  return "All tools except " + text::join(filter.denied, ", ");
}

void set_shared_filter(const SharedToolFilterHandle& shared, ToolFilter filter) { shared->set(std::move(filter)); }

ToolFilter shared_filter_snapshot(const SharedToolFilterHandle& shared) { return shared->snapshot(); }

std::set<std::string, std::less<>> parse_tool_name_list(std::string_view value) {
  std::set<std::string, std::less<>> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        text::trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) names.emplace(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

const std::vector<std::string>& coordinator_tool_names() {
  static const std::vector<std::string> names = {
      "Agent",           "SendMessage",        "TaskStop",   "Read",
      "ToolSearch",      "InvokeDeferredTool", "SaveMemory", "SyntheticOutput",
      "AskUserQuestion", "ResolveEscalation"};
  return names;
}

const std::vector<std::string>& worker_tool_names() {
  static const std::vector<std::string> names = {
      "Read",          "Write",         "Edit",         "Glob",       "Grep",
      "Bash",          "PowerShell",    "Skill",        "TaskCreate", "TaskGet",
      "TaskList",      "TaskUpdate",    "Sleep",        "ToolSearch", "InvokeDeferredTool",
      "StructuredOutput", "WebFetch",   "WebSearch",    "NotebookEdit", "EnterWorktree",
      "ExitWorktree",  "TodoWrite",     "SyntheticOutput", "EscalateQuestion"};
  return names;
}

namespace {

// `filter` narrowed by an allow list and extended by a deny list. Coordinator mode's tool lists
// pass through here too: a tool the user barred with TAVIK_DENY_TOOLS (or left out of
// TAVIK_ALLOW_TOOLS) stays barred when the mode is switched on.
ToolFilter narrowed(ToolFilter filter, std::optional<std::string_view> allow_tools,
                    std::optional<std::string_view> deny_tools) {
  if (allow_tools && text::is_valid_utf8(*allow_tools)) {
    auto names = parse_tool_name_list(*allow_tools);
    if (!names.empty()) {
      ToolFilter only;
      only.allowed = std::move(names);
      filter = intersect_tool_filters(filter, only);
    }
  }
  if (deny_tools && text::is_valid_utf8(*deny_tools)) {
    auto names = parse_tool_name_list(*deny_tools);
    filter.denied.insert(names.begin(), names.end());
  }
  return filter;
}

}  // namespace

ToolFilter default_tool_filter(bool coordinator_mode, std::optional<std::string_view> allow_tools,
                               std::optional<std::string_view> deny_tools) {
  return narrowed(coordinator_mode ? allow_only(coordinator_tool_names()) : ToolFilter{}, allow_tools, deny_tools);
}

ToolFilter coordinator_worker_filter(std::optional<std::string_view> allow_tools,
                                     std::optional<std::string_view> deny_tools) {
  return narrowed(allow_only(worker_tool_names()), allow_tools, deny_tools);
}

}  // namespace tavik::tool::filter
