#include "messages/activity_summary.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/text/duration.hpp"
#include "platform/text/text.hpp"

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

const collapse_grouping::LiveToolRecord* record_of(const collapse_grouping::CollapseSummary& g, const std::string& id) {
  for (const auto& r : g.live_records)
    if (r.id == id) return &r;
  return nullptr;
}

std::optional<std::string> last_non_blank(const std::vector<std::string>& items) {
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (!text::is_blank(*it)) return *it;
  return std::nullopt;
}

// The latest hint, else the last file read, else the last pattern searched for in quotes.
std::optional<std::string> base_detail(const collapse_grouping::CollapseSummary& g) {
  if (g.detail && !text::is_blank(*g.detail)) return g.detail;
  if (auto path = last_non_blank(g.read_paths)) return path;
  if (auto pattern = last_non_blank(g.patterns)) return "\"" + *pattern + "\"";
  return std::nullopt;
}

bool running_with_pending(const collapse_grouping::CollapseSummary& g) {
  return g.active && !g.tool_use_ids.empty() && !g.pending_ids.empty();
}

// While tools run, the last pending one with a text record names what the group is busy with.
std::optional<std::string> live_detail(const collapse_grouping::CollapseSummary& g, std::optional<std::string> detail) {
  if (!running_with_pending(g)) return detail;
  for (const std::string& id : g.tool_use_ids) {
    if (!g.pending_ids.contains(id)) continue;
    const auto* r = record_of(g, id);
    if (!r) continue;
    const auto* activity = std::get_if<std::string>(&r->activity);
    if (!activity) continue;
    if (r->preferred_text && !text::is_blank(*r->preferred_text))
      detail = r->preferred_text;
    else if (r->quoted_text && !text::is_blank(*r->quoted_text))
      detail = "\"" + *r->quoted_text + "\"";
    else if (r->fallback_text && !text::is_blank(*r->fallback_text))
      detail = r->fallback_text;
    else if (!text::is_blank(*activity))
      detail = *activity;
    else
      detail.reset();
  }
  return detail;
}

// " (12s · 40 lines)" for the pending shell command that has run longest, once past a second.
std::string shell_suffix(const collapse_grouping::CollapseSummary& g) {
  if (!g.include_shell_details || !running_with_pending(g)) return "";
  const collapse_grouping::ShellProgress* longest = nullptr;
  for (const std::string& id : g.tool_use_ids) {
    if (!g.pending_ids.contains(id)) continue;
    const auto* r = record_of(g, id);
    const auto* progress = r ? std::get_if<collapse_grouping::ShellProgress>(&r->activity) : nullptr;
    if (progress && (!longest || progress->elapsed_seconds > longest->elapsed_seconds)) longest = progress;
  }
  if (!longest || longest->elapsed_seconds <= 1) return "";
  std::string out = " (" + text::format_duration_ms(longest->elapsed_seconds * 1000);
  if (longest->line_count != 0)
    out += " \u00b7 " + std::to_string(longest->line_count) + (longest->line_count == 1 ? " line" : " lines");
  return out + ")";
}

std::vector<std::string> detail_lines(std::optional<std::string> detail, const std::string& suffix) {
  std::vector<std::string> lines;
  if (!detail) return lines;
  std::string_view rest = *detail;
  while (true) {
    const std::size_t nl = rest.find('\n');
    const std::string_view piece = text::trim_end(rest.substr(0, nl));
    if (!text::is_blank(piece)) lines.emplace_back(piece);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (!lines.empty()) lines.back() += suffix;
  return lines;
}

}  // namespace

std::string secs(std::uint64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(ms) / 1000.0);
  return buf;
}

std::string hook_summary_text(std::uint64_t count, std::uint64_t total_ms) {
  return "Ran " + std::to_string(count) + " PreToolUse " + (count == 1 ? "hook" : "hooks") + " (" + secs(total_ms) +
         ")";
}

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
  out.detail_lines = detail_lines(live_detail(g, base_detail(g)), shell_suffix(g));
  out.label = g.note;
  if (g.hooks.total_ms && *g.hooks.total_ms != 0)
    out.hook_summary = hook_summary_text(g.hooks.count, *g.hooks.total_ms);
  return out;
}

}  // namespace tavik::messages::common
