#include "engine-core/context/tool_call_tally.hpp"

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
  it->second -= std::min(it->second, count);
  if (it->second == 0) by_name.erase(it);
}

}  // namespace

template <class CallOf>
void ToolCallTally::add_to(const api::ModelMessage& message, CallOf&& call_of, ToolCallCounts& counts) {
  for (const auto& block : message.content) {
    if (message.role == api::ModelRole::Assistant) {
      if (const auto* use = std::get_if<api::block::ToolUse>(&block)) name_call(call_of(use->id), use->name, counts);
    } else if (message.role == api::ModelRole::User) {
      if (const auto* result = std::get_if<api::block::ToolResult>(&block))
        count_result(call_of(result->tool_use_id), result->is_error, counts);
    }
  }
}

void ToolCallTally::add(const api::ModelMessage& message) {
  add_to(message, [this](const std::string& id) -> Call& { return calls_[id]; }, counts_);
}

// The calls the extra messages touch are copied aside; the others are read where they are.
ToolCallCounts ToolCallTally::counts_after(const std::vector<api::ModelMessage>& more, std::size_t begin,
                                           std::size_t end) const {
  ToolCallCounts counts = counts_;
  std::unordered_map<std::string, Call> touched;
  auto call_of = [&](const std::string& id) -> Call& {
    auto [it, made] = touched.try_emplace(id);
    if (made) {
      if (auto kept = calls_.find(id); kept != calls_.end()) it->second = kept->second;
    }
    return it->second;
  };
  end = std::min(end, more.size());
  for (std::size_t i = begin; i < end; ++i) add_to(more[i], call_of, counts);
  return counts;
}

// Results that came before their call, or under an id used again by another tool, move to the
// name the id has now.
void ToolCallTally::name_call(Call& call, const std::string& name, ToolCallCounts& counts) {
  const std::uint64_t results = call.succeeded + call.errored;
  if (call.named) {
    if (call.name == name) return;
    take_from(counts.by_name, call.name, results);
  } else {
    counts.succeeded += call.succeeded;
    counts.errored += call.errored;
  }
  call.named = true;
  call.name = name;
  if (results > 0) counts.by_name[name] += results;
}

void ToolCallTally::count_result(Call& call, bool is_error, ToolCallCounts& counts) {
  ++(is_error ? call.errored : call.succeeded);
  if (!call.named) return;
  ++(is_error ? counts.errored : counts.succeeded);
  ++counts.by_name[call.name];
}

// Two passes over the list as it lies: every call's name first, then the results that answer one.
ToolCallCounts count_tool_calls(const std::vector<api::ModelMessage>& messages, std::size_t end) {
  end = std::min(end, messages.size());
  std::unordered_map<std::string_view, std::string_view> names_by_id;
  for (std::size_t i = 0; i < end; ++i) {
    if (messages[i].role != api::ModelRole::Assistant) continue;
    for (const auto& block : messages[i].content) {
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
