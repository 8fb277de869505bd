#include "messages/activity_summary.hpp"

#include <algorithm>
#include <vector>

namespace tavik::messages::common {
namespace {

struct Verbs {
  const char* active_first;
  const char* active_later;
  const char* done_first;
  const char* done_later;
};

const char* verb(const Verbs& v, bool active, bool first) {
  if (active) return first ? v.active_first : v.active_later;
  return first ? v.done_first : v.done_later;
}

void push_counted(std::vector<std::string>& parts, const Verbs& v, bool active, std::uint64_t n, const char* one,
                  const char* many) {
  if (n == 0) return;
  parts.push_back(std::string(verb(v, active, parts.empty())) + " " + std::to_string(n) + " " + (n == 1 ? one : many));
}

void push_memory_clauses(std::vector<std::string>& parts, bool active, std::uint64_t recalls, std::uint64_t searches,
                         std::uint64_t writes, bool team) {
  const std::string team_word = team ? " team" : "";
  if (recalls > 0)
    parts.push_back(std::string(verb({"Recalling", "recalling", "Recalled", "recalled"}, active, parts.empty())) + " " +
                    std::to_string(recalls) + team_word + (recalls == 1 ? " memory" : " memories"));
  if (searches > 0)
    parts.push_back(std::string(verb({"Searching", "searching", "Searched", "searched"}, active, parts.empty())) +
                    team_word + " memories");
  if (writes > 0)
    parts.push_back(std::string(verb({"Writing", "writing", "Wrote", "wrote"}, active, parts.empty())) + " " +
                    std::to_string(writes) + team_word + (writes == 1 ? " memory" : " memories"));
}

std::string server_text(const std::vector<std::string>& servers) {
  if (servers.empty()) return "MCP";
  std::string out;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    std::string_view name = servers[i];
    while (name.starts_with(kHostedConnectorPrefix)) name.remove_prefix(kHostedConnectorPrefix.size());
    if (i > 0) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

std::optional<ActivitySummary> format_activity_summary(const collapse_grouping::CollapseSummary& g) {
  ActivitySummary out;
  out.reads = std::max(g.floor_reads, g.reads);
  out.searches = std::max(g.floor_searches, g.searches);
  out.lists = std::max(g.floor_lists, g.lists);
  out.queries = std::max(g.floor_queries, g.mcp_queries);
  out.commands = std::max(g.floor_commands, g.commands);
  // Shell commands take part only with shell details, which no caller of the grouped rows asks for.
  const std::uint64_t shown_commands = 0;
  if (out.reads == 0 && out.searches == 0 && out.lists == 0 && out.queries == 0 && g.repl_calls == 0 &&
      shown_commands == 0 && g.memory_searches == 0 && g.memory_reads == 0 && g.memory_writes == 0)
    return std::nullopt;

  const bool active = g.active;
  std::vector<std::string> parts;
  push_counted(parts, {"Searching for", "searching for", "Searched for", "searched for"}, active, out.searches,
               "pattern", "patterns");
  push_counted(parts, {"Reading", "reading", "Read", "read"}, active, out.reads, "file", "files");
  push_counted(parts, {"Listing", "listing", "Listed", "listed"}, active, out.lists, "directory", "directories");
  push_counted(parts, {"REPL'ing", "REPL'ing", "REPL'd", "REPL'd"}, active, g.repl_calls, "time", "times");
  if (out.queries > 0) {
    std::string clause = std::string(verb({"Querying", "querying", "Queried", "queried"}, active, parts.empty())) +
                         " " + server_text(g.mcp_servers);
    if (out.queries > 1) clause += " " + std::to_string(out.queries) + " times";
    parts.push_back(std::move(clause));
  }
  push_counted(parts, {"Running", "running", "Ran", "ran"}, active, shown_commands, "bash command", "bash commands");
  push_memory_clauses(parts, active, g.memory_reads, g.memory_searches, g.memory_writes, false);

  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.summary += ", ";
    out.summary += parts[i];
  }
  out.is_active = active;
  out.live_active = active && g.live;
  out.any_failed = !g.failed_ids.empty();
  out.dimmed = !active;
  out.show_ellipsis = active;
  return out;
}

}  // namespace tavik::messages::common
