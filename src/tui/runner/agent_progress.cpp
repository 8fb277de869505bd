#include "tui/runner/agent_progress.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::runner {
namespace {

// The first non-zero count: the task's own total, else a non-negative integer under one of `keys`
// of the result object.
std::optional<std::uint64_t> count_of(std::uint64_t own, const std::optional<json::Value>& result,
                                      std::initializer_list<const char*> keys) {
  if (own != 0) return own;
  if (!result || !result->is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = result->find(key);
    if (it == result->end() || !it->is_number_integer()) continue;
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

bool same(const BackgroundAgentInfo& a, const BackgroundAgentInfo& b) {
  return a.tool_use_count == b.tool_use_count && a.total_tokens == b.total_tokens && a.activity == b.activity &&
         a.description == b.description && a.state == b.state;
}

bool same(const AgentUsageMap& a, const AgentUsageMap& b) {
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
  if (text::scalar_count(last) <= 160) return std::string(last);
  return std::string(text::take_scalars(last, 160)) + "...";
}

void collect_usage_stats(App& app, const coordinator::TaskRegistry& registry) {
  const std::vector<coordinator::TaskSnapshot> tasks = registry.list_task_snapshots();
  AgentUsageMap next;
  for (const auto& [call_id, link] : app.async_launched_calls) {
    const coordinator::TaskSnapshot* found = nullptr;
    for (const auto& task : tasks) {
      if ((link.task_id && task.id == *link.task_id) || (link.agent_id && task.id == *link.agent_id)) {
        found = &task;
        break;
      }
    }
    next.emplace(call_id, found ? progress_of(*found) : BackgroundAgentInfo{});
  }
  if (same(next, app.agent_usage)) return;
  app.agent_usage = std::move(next);
  ++app.agent_usage_revision;
}

}  // namespace tavik::tui::runner
