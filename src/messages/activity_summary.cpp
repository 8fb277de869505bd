/*
 * Builds the one-line account of a tool group, such as "Searched for 2 patterns, read 1 file",
 * together with its detail lines and hook summary. format_activity_summary drives it: helpers
 * append clauses to a shared parts vector, which is then joined with commas. A clause is
 * capitalised only when it is the first, so the order of the calls shapes the wording as well as
 * the sequence. The detail is worked out separately, from a base hint that a pending tool may
 * replace and a suffix for a long-running shell command.
 */
#include "messages/activity_summary.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>
#include <cstdio>
#include <vector>

#include "messages/common.hpp"
#include "platform/text/duration.hpp"
#include "platform/text/text.hpp"

namespace tavik::messages::common {
namespace {

// One verb in its four forms: present for an active group and past for a finished one, each
// capitalised for the first clause or lower case for a later one.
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
  // A zero count adds nothing and so leaves the capital to the next clause. With no searches and 1
  // read in an active group, the line opens with "Reading 1 file".
  if (n == 0) return;
  parts.push_back(std::string(verb(v, active, parts.empty())) + " " + std::to_string(n) + " " + (n == 1 ? one : many));
}

std::string server_text(const std::vector<std::string>& servers) {
  if (servers.empty()) return "MCP";
  std::string out;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // A view is enough here, since the loop below only shortens it and the string stays in
    // servers. The prefix is removed as often as it repeats.
    std::string_view name = servers[i];
    while (name.starts_with(kHostedConnectorPrefix)) name.remove_prefix(kHostedConnectorPrefix.size());
    if (i > 0) out += ", ";
    out += name;
  }
  return out;
}

// Returns the first record with this id, or null. The pointer points into g.live_records, so it is
// good only while that vector is left unchanged.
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
  // A blank hint counts as none, so it cannot hide a usable path or pattern.
  if (g.detail && !text::is_blank(*g.detail)) return g.detail;
  if (auto path = last_non_blank(g.read_paths)) return path;
  if (auto pattern = last_non_blank(g.patterns)) return "\"" + *pattern + "\"";
  return std::nullopt;
}

bool running_with_pending(const collapse_grouping::CollapseSummary& g) {
  // Only tells that some id is pending. The callers still match each tool use against pending_ids,
  // because that set may hold ids the group does not list.
  return g.active && !g.tool_use_ids.empty() && !g.pending_ids.empty();
}

// While tools run, the last pending one with a text record names what the group is busy with.
std::optional<std::string> live_detail(const collapse_grouping::CollapseSummary& g, std::optional<std::string> detail) {
  if (!running_with_pending(g)) return detail;
  // The loop runs forward and overwrites detail, so the last match wins. Pending shell commands
  // with a progress record are passed over and leave an earlier detail standing.
  for (const std::string& id : g.tool_use_ids) {
    if (!g.pending_ids.contains(id)) continue;
    const auto* r = record_of(g, id);
    if (!r) continue;
    const auto* activity = std::get_if<std::string>(&r->activity);
    if (!activity) continue;
    // Within a record the first non-blank text is taken. If all of them are blank, detail is
    // cleared, even one set by base_detail or an earlier record.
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
    // The strict comparison keeps the earlier tool use when two have run equally long.
    if (progress && (!longest || progress->elapsed_seconds > longest->elapsed_seconds)) longest = progress;
  }
  // A command at exactly 1 second still shows nothing; at 2 seconds the suffix appears.
  if (!longest || longest->elapsed_seconds <= 1) return "";
  std::string out = " (" + text::format_duration_ms(longest->elapsed_seconds * 1000);
  // With no output yet the count is left out, giving just the time in brackets.
  if (longest->line_count != 0)
    out += " \u00b7 " + std::to_string(longest->line_count) + (longest->line_count == 1 ? " line" : " lines");
  return out + ")";
}

std::vector<std::string> detail_lines(const std::optional<std::string>& detail, const std::string& suffix) {
  if (!detail) return {};
  std::vector<std::string> lines = nonblank_lines(*detail);
  // The suffix goes on the last non-blank line only. Without a detail there is no line to carry
  // it, so it is not shown.
  if (!lines.empty()) lines.back() += suffix;
  return lines;
}

void push_git_clauses(std::vector<std::string>& parts, const collapse_grouping::CollapseSummary& g) {
  auto joined = [](const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
  };
  // Each pair holds the kind to match and the label to print. Commits are grouped in this table's
  // order, not the order they were made, and those of one kind share a clause: "Committed a1, b2".
  static constexpr std::pair<const char*, const char*> kCommitLabels[] = {
      {"committed", "committed"}, {"amended", "amended commit"}, {"cherry-picked", "cherry-picked"}};
  for (const auto& [kind, label] : kCommitLabels) {
    std::vector<std::string> details;
    for (const auto& c : g.git_commits)
      if (c.kind == kind) details.push_back(c.detail);
    if (!details.empty()) push_labelled_item(parts, label, joined(details));
  }
  // A branch pushed several times is named once, at the place of its first push.
  if (!g.pushed_branches.empty()) {
    std::vector<std::string> branches;
    for (const std::string& b : g.pushed_branches)
      if (std::find(branches.begin(), branches.end(), b) == branches.end()) branches.push_back(b);
    push_labelled_item(parts, "pushed to", joined(branches));
  }
  // Every kind other than "merged" is worded as a rebase.
  for (const auto& m : g.branch_merges) push_labelled_item(parts, m.kind == "merged" ? "merged" : "rebased onto", m.target);
  // pr.kind is an index into this table, so the order of the labels is part of its meaning. The
  // bounds check below drops a kind of 6 or more without a clause.
  static constexpr const char* kPrLabels[] = {"created", "edited", "merged", "commented on", "closed", "marked ready"};
  for (const auto& pr : g.pr_operations)
    if (pr.kind < std::size(kPrLabels)) push_labelled_item(parts, kPrLabels[pr.kind], "PR #" + std::to_string(pr.number));
}

}  // namespace

// With parts empty, "pushed to" and "main" become "Pushed to main"; after another clause the label
// keeps its lower case.
void push_labelled_item(std::vector<std::string>& parts, std::string_view label, std::string_view item) {
  std::string clause = std::string(label) + " " + std::string(item);
  if (parts.empty() && !label.empty()) {
    // Only the first character is raised; the labels are plain words, so a byte is a character.
    clause[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(clause[0])));
  }
  parts.push_back(std::move(clause));
}

// has_parts is a local copy, set once a clause is added so that later ones go lower case. A
// finished group with 1 recall and 2 searches gives "Recalled 1 memory" and "searched memories";
// the number of searches is not printed.
void push_memory_clauses(std::vector<std::string>& parts, bool has_parts, bool active, std::uint64_t recalls,
                         std::uint64_t searches, std::uint64_t writes, bool team) {
  const std::string team_word = team ? " team" : "";
  if (recalls > 0) {
    parts.push_back(std::string(verb({"Recalling", "recalling", "Recalled", "recalled"}, active, !has_parts)) + " " +
                    std::to_string(recalls) + team_word + (recalls == 1 ? " memory" : " memories"));
    has_parts = true;
  }
  if (searches > 0) {
    parts.push_back(std::string(verb({"Searching", "searching", "Searched", "searched"}, active, !has_parts)) +
                    team_word + " memories");
    has_parts = true;
  }
  if (writes > 0)
    parts.push_back(std::string(verb({"Writing", "writing", "Wrote", "wrote"}, active, !has_parts)) + " " +
                    std::to_string(writes) + team_word + (writes == 1 ? " memory" : " memories"));
}

std::string secs(std::uint64_t ms) {
  char buf[32];
  // One decimal place, so 300 ms gives "0.3s" and 40 ms gives "0.0s". The buffer has room for the
  // largest 64-bit value.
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
  // Git and pull-request commands are named by their own clauses, so the shell count leaves them out.
  const std::uint64_t shown_commands =
      g.include_shell_details && out.commands > g.git_operations ? out.commands - g.git_operations : 0;
  // git_operations is tested as well because shown_commands can be 0 for a group of git commands
  // alone: 2 commands, both git operations, leave 0. With 5 commands and 2 git operations, 3
  // remain. Without shell details, commands alone do not produce a line.
  if (out.reads == 0 && out.searches == 0 && out.lists == 0 && out.queries == 0 && g.repl_calls == 0 &&
      shown_commands == 0 && g.memory_searches == 0 && g.memory_reads == 0 && g.memory_writes == 0 &&
      g.team_memory_searches == 0 && g.team_memory_recalls == 0 && g.team_memory_writes == 0 &&
      g.git_operations == 0)
    return std::nullopt;

  const bool active = g.active;
  std::vector<std::string> parts;
  // Runs while parts is still empty, so a git clause, if there is one, opens the line.
  if (g.include_shell_details) push_git_clauses(parts, g);
  push_counted(parts, {"Searching for", "searching for", "Searched for", "searched for"}, active, out.searches,
               "pattern", "patterns");
  push_counted(parts, {"Reading", "reading", "Read", "read"}, active, out.reads, "file", "files");
  push_counted(parts, {"Listing", "listing", "Listed", "listed"}, active, out.lists, "directory", "directories");
  push_counted(parts, {"REPL'ing", "REPL'ing", "REPL'd", "REPL'd"}, active, g.repl_calls, "time", "times");
  if (out.queries > 0) {
    std::string clause = std::string(verb({"Querying", "querying", "Queried", "queried"}, active, parts.empty())) +
                         " " + server_text(g.mcp_servers);
    // A single query names just the servers; three read as "Queried MCP 3 times" when no server is
    // known.
    if (out.queries > 1) clause += " " + std::to_string(out.queries) + " times";
    parts.push_back(std::move(clause));
  }
  push_counted(parts, {"Running", "running", "Ran", "ran"}, active, shown_commands, "bash command", "bash commands");
  push_memory_clauses(parts, !parts.empty(), active, g.memory_reads, g.memory_searches, g.memory_writes, false);
  // parts is checked again here, so the team clauses turn lower case if the personal memory call
  // has just added the first clause.
  push_memory_clauses(parts, !parts.empty(), active, g.team_memory_recalls, g.team_memory_searches,
                      g.team_memory_writes, true);

  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.summary += ", ";
    out.summary += parts[i];
  }
  out.is_active = active;
  out.live_active = active && g.live;
  out.any_failed = !g.failed_ids.empty();
  out.dimmed = !active;
  out.show_ellipsis = active;
  // base_detail supplies the fallback, live_detail may replace or clear it, and the shell suffix
  // is added last.
  out.detail_lines = detail_lines(live_detail(g, base_detail(g)), shell_suffix(g));
  out.label = g.note;
  // A missing or zero total leaves the hook line out, so "(0.0s)" appears here only for a total
  // too short to round up.
  if (g.hooks.total_ms && *g.hooks.total_ms != 0)
    out.hook_summary = hook_summary_text(g.hooks.count, *g.hooks.total_ms);
  return out;
}

}  // namespace tavik::messages::common
