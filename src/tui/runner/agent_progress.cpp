/*
 * Keeps `app.agent_usage` current from two sources, both keyed by the id of the tool call that
 * launched the agent. `note_stored_agents` reads the transcript's entries, links launches to their
 * tasks in `app.async_launched_calls` and stores the ends reported there. `collect_usage_stats`
 * then rebuilds the map for the linked calls from registry snapshots, falling back on those stored
 * ends. Both raise the revision when they change the map, so the two must agree on what
 * `stored_agent_usage` holds.
 */
#include "tui/runner/agent_progress.hpp"

#include <map>

#include "messages/common.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner {
namespace {

// The first non-zero count: the task's own total, else a non-negative integer under one of `keys`
// of the result object.
std::optional<std::uint64_t> count_of(std::uint64_t own, const std::optional<json::Value>& result,
                                      std::initializer_list<const char*> keys) {
  // The task's own figure wins, and the result is read only when that figure is 0. A key that is
  // absent, not an integer or negative passes the search on to the next, while a 0 ends it with no
  // count.
  if (own != 0) return own;
  if (!result || !result->is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = result->find(key);
    if (it == result->end() || !it->is_number_integer()) continue;
    // Unsigned values are read as such first, since one above the signed 64-bit maximum would not
    // survive a read as `int64_t`.
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      return v == 0 ? std::nullopt : std::optional<std::uint64_t>(v);
    }
    const auto v = it->get<std::int64_t>();
    if (v < 0) continue;
    return v == 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  }
  return std::nullopt;
}

BackgroundAgentState state_of(coordinator::TaskStatus status) {
  switch (status) {
    case coordinator::TaskStatus::Pending:
    case coordinator::TaskStatus::Running: return BackgroundAgentState::Running;
    case coordinator::TaskStatus::Completed: return BackgroundAgentState::Done;
    case coordinator::TaskStatus::Failed: return BackgroundAgentState::Failed;
    case coordinator::TaskStatus::Killed: return BackgroundAgentState::Stopped;
  }
  return BackgroundAgentState::Launched;
}

BackgroundAgentInfo progress_of(const coordinator::TaskSnapshot& task) {
  BackgroundAgentInfo info;
  info.state = state_of(task.status);
  std::uint64_t own_tokens = 0, own_tools = 0;
  // A teammate's figures are those of its last turn, an agent's are totals. A task of another kind
  // leaves both at 0, so its counts can come only from its result.
  if (const auto* agent = std::get_if<coordinator::AgentTaskDetail>(&task.detail)) {
    own_tokens = agent->total_tokens;
    own_tools = agent->tool_use_count;
  } else if (const auto* mate = std::get_if<coordinator::TeammateTaskDetail>(&task.detail)) {
    own_tokens = mate->last_turn_total_tokens;
    own_tools = mate->last_turn_tool_calls;
  }
  info.total_tokens = count_of(own_tokens, task.result, {"total_tokens", "totalTokens"});
  info.tool_use_count =
      count_of(own_tools, task.result, {"tool_call_count", "tool_use_count", "toolCallCount", "toolUseCount"});
  // Pending and running tasks both count as running here.
  if (info.state == BackgroundAgentState::Running) info.activity = activity_line(task.description);
  if (!task.description.empty()) info.description = task.description;
  return info;
}

// A field added to the info has to be compared here too, or a change in it alone would neither
// reach `app.agent_usage` nor raise the revision.
bool same(const BackgroundAgentInfo& a, const BackgroundAgentInfo& b) {
  return a.tool_use_count == b.tool_use_count && a.total_tokens == b.total_tokens && a.activity == b.activity &&
         a.description == b.description && a.state == b.state;
}

bool same(const AgentUsageMap& a, const AgentUsageMap& b) {
  // With equal sizes, finding each id of `a` in `b` is enough to show that `b` holds no extra one.
  if (a.size() != b.size()) return false;
  for (const auto& [id, info] : a) {
    auto it = b.find(id);
    if (it == b.end() || !same(info, it->second)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> activity_line(std::string_view text) {
  std::string_view last;
  for (std::string_view line : text::split_lines(text::trim(text))) {
    if (!text::is_blank(line)) last = text::trim(line);
  }
  if (last.empty()) return std::nullopt;
  // The limit counts characters, not bytes, so the cut never splits a multi-byte one. A line of
  // 160 is kept whole; one of 161 becomes its first 160 plus "...".
  if (text::scalar_count(last) <= 160) return std::string(last);
  return std::string(text::take_scalars(last, 160)) + "...";
}

void collect_usage_stats(App& app, const coordinator::TaskRegistry& registry) {
  const std::vector<coordinator::TaskSnapshot> tasks = registry.list_task_snapshots();
  // Built from nothing on each call, so a call no longer linked drops out of the map.
  AgentUsageMap next;
  for (const auto& [call_id, link] : app.async_launched_calls) {
    const coordinator::TaskSnapshot* found = nullptr;
    for (const auto& task : tasks) {
      // Either id may be missing from a link; the first task matching one that is present is
      // taken.
      if ((link.task_id && task.id == *link.task_id) || (link.agent_id && task.id == *link.agent_id)) {
        found = &task;
        break;
      }
    }
    if (found) {
      // Live progress comes before a stored end, which serves calls whose task the registry does
      // not hold.
      next.emplace(call_id, progress_of(*found));
    } else if (auto stored = app.stored_agent_usage.find(call_id); stored != app.stored_agent_usage.end()) {
      next.emplace(call_id, stored->second);
    } else {
      next.emplace(call_id, BackgroundAgentInfo{});
    }
  }
  if (same(next, app.agent_usage)) return;
  app.agent_usage = std::move(next);
  ++app.agent_usage_revision;
}

namespace {

// A count the report gives, above 0 (the live rows show no figure for 0 either).
std::optional<std::uint64_t> reported_count(std::string_view usage, std::string_view tag) {
  const auto value = messages::common::extract_tag(usage, tag);
  // At most 19 digits are accepted: the largest such number, 9999999999999999999, still fits in 64
  // unsigned bits, so the sum below cannot overflow.
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n == 0 ? std::nullopt : std::optional<std::uint64_t>(n);
}

// The end of each agent the text reports, by task id: every `<task-notification>` element in it
// (one turn may carry several) that names its task and a status the registry gives an end.
void read_reports(std::string_view text, std::map<std::string, BackgroundAgentInfo>& out) {
  static constexpr std::string_view kOpen = "<task-notification>";
  static constexpr std::string_view kClose = "</task-notification>";
  for (std::size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at)) {
    const std::size_t end = text.find(kClose, at);
    // An element left unclosed ends the scan, and the reports already read stay in `out`.
    if (end == std::string_view::npos) return;
    const std::string_view element = text.substr(at + kOpen.size(), end - at - kOpen.size());
    // Moved past the element before any `continue` below, or a skipped element would be found
    // again forever.
    at = end + kClose.size();
    const auto id = messages::common::extract_tag(element, "task-id");
    const auto status = messages::common::extract_tag(element, "status");
    if (!id || !status) continue;
    BackgroundAgentInfo info;
    if (*status == "completed") {
      info.state = BackgroundAgentState::Done;
    } else if (*status == "failed") {
      info.state = BackgroundAgentState::Failed;
    } else if (*status == "killed") {
      info.state = BackgroundAgentState::Stopped;
    } else {
      continue;
    }
    const std::string usage = messages::common::extract_tag(element, "usage").value_or(std::string());
    info.total_tokens = reported_count(usage, "total_tokens");
    info.tool_use_count = reported_count(usage, "tool_uses");
    // A later report on the same task replaces the earlier one.
    out[*id] = std::move(info);
  }
}

}  // namespace

void note_stored_agents(App& app) {
  using namespace protocol;
  // Reports are gathered in a pass of their own because a launch stands in the transcript before
  // the report of its end.
  std::map<std::string, BackgroundAgentInfo> reports;
  for (const Message& entry : app.transcript.entries) {
    const auto* user = entry.get_if<UserMessage>();
    if (!user) continue;
    for (const auto& block : user->message.content)
      if (const auto* t = block.get_if<UserTextBlock>(); t && t->text.find("<task-notification>") != std::string::npos)
        read_reports(t->text, reports);
  }
  bool changed = false;
  for (const Message& entry : app.transcript.entries) {
    const auto* assistant = entry.get_if<AssistantMessage>();
    if (!assistant) continue;
    for (const auto& block : assistant->message.content) {
      const auto* call = block.get_if<AssistantToolUseBlock>();
      if (!call || !transcript_segments::is_background_agent_launch(call->name, call->raw_output)) continue;
      if (app.async_launched_calls.contains(call->id)) continue;
      AsyncLaunch link = app::async_launch_ids(*call->raw_output);
      // With neither id there is nothing to find the task or its report by, so the call stays
      // unlinked.
      if (!link.task_id && !link.agent_id) continue;
      // Looked up before the link is moved into the map below, as the ids are read from it. The
      // task id is tried first, then the agent id.
      auto report = link.task_id ? reports.find(*link.task_id) : reports.end();
      if (report == reports.end() && link.agent_id) report = reports.find(*link.agent_id);
      app.async_launched_calls.emplace(call->id, std::move(link));
      // A launch with no report is linked all the same, and gets its entry from the next
      // `collect_usage_stats`.
      if (report == reports.end()) continue;
      // Kept in both maps: `agent_usage` shows the end now, and the stored copy lets
      // `collect_usage_stats` put it back when it rebuilds that map.
      app.stored_agent_usage[call->id] = report->second;
      app.agent_usage[call->id] = report->second;
      changed = true;
    }
  }
  if (changed) ++app.agent_usage_revision;
}

}  // namespace tavik::tui::runner
