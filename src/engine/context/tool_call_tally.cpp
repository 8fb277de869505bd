/*
 * Counts tool calls by name and outcome, either message by message as a conversation grows or in
 * one go over a finished list. In both, a call enters the totals only through its results, so an
 * unanswered call is not counted. The running tally keeps the results of each id beside the
 * totals, which lets it correct them when an id gets its name late or changes it.
 */
#include "engine/context/tool_call_tally.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

namespace tavik::engine::context_prune {
namespace {

void take_from(std::map<std::string, std::uint64_t, std::less<>>& by_name, const std::string& name,
               std::uint64_t count) {
  if (count == 0) return;
  auto it = by_name.find(name);
  if (it == by_name.end()) return;
  // Bounded by what is there, so the unsigned count cannot wrap below zero.
  it->second -= std::min(it->second, count);
  if (it->second == 0) by_name.erase(it);
}

}  // namespace

void ToolCallTally::add(const api::ModelMessage& message) {
  for (const auto& block : message.content) {
    if (message.role == api::ModelRole::Assistant) {
      if (const auto* use = std::get_if<api::block::ToolUse>(&block)) name_call(use->id, use->name);
    } else if (message.role == api::ModelRole::User) {
      if (const auto* result = std::get_if<api::block::ToolResult>(&block))
        count_result(result->tool_use_id, result->is_error);
    }
  }
}

// Results that came before their call, or under an id used again by another tool, move to the
// name the id has now.
void ToolCallTally::name_call(const std::string& id, const std::string& name) {
  Call& call = calls_[id];
  const std::uint64_t results = call.succeeded + call.errored;
  if (call.named) {
    if (call.name == name) return;
    take_from(counts_.by_name, call.name, results);
  } else {
    // Results seen before the call join the totals only now. Two successes under an unnamed id add
    // 2 to the succeeded count and 2 to the name; a later change of name moves those 2 and leaves
    // the outcome totals alone.
    counts_.succeeded += call.succeeded;
    counts_.errored += call.errored;
  }
  call.named = true;
  call.name = name;
  if (results > 0) counts_.by_name[name] += results;
}

void ToolCallTally::count_result(const std::string& id, bool is_error) {
  Call& call = calls_[id];
  ++(is_error ? call.errored : call.succeeded);
  // A result without a known call stays with its id until name_call picks it up.
  if (!call.named) return;
  ++(is_error ? counts_.errored : counts_.succeeded);
  ++counts_.by_name[call.name];
}

// Two passes over the list as it lies: every call's name first, then the results that answer one.
ToolCallCounts count_tool_calls(const std::vector<api::ModelMessage>& messages, std::size_t end) {
  end = std::min(end, messages.size());
  // The views point into the strings of `messages`, which outlive the map.
  std::unordered_map<std::string_view, std::string_view> names_by_id;
  for (std::size_t i = 0; i < end; ++i) {
    if (messages[i].role != api::ModelRole::Assistant) continue;
    for (const auto& block : messages[i].content) {
      // For an id used twice the later name wins, as in the running tally.
      if (const auto* use = std::get_if<api::block::ToolUse>(&block)) names_by_id[use->id] = use->name;
    }
  }
  ToolCallCounts out;
  for (std::size_t i = 0; i < end && !names_by_id.empty(); ++i) {
    if (messages[i].role != api::ModelRole::User) continue;
    for (const auto& block : messages[i].content) {
      const auto* result = std::get_if<api::block::ToolResult>(&block);
      if (!result) continue;
      auto name = names_by_id.find(result->tool_use_id);
      if (name == names_by_id.end()) continue;
      ++out.by_name[std::string(name->second)];
      ++(result->is_error ? out.errored : out.succeeded);
    }
  }
  return out;
}

}  // namespace tavik::engine::context_prune
