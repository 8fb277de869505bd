#include "engine-core/context/tool_call_tally.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <thread>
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

void give_to(std::map<std::string, std::uint64_t, std::less<>>& by_name, std::string_view name,
             std::uint64_t count) {
  auto it = by_name.find(name);
  if (it == by_name.end()) it = by_name.emplace(std::string(name), 0).first;
  it->second += count;
}

// What one thread's share of a run changes of the counts: a name may lose what another share
// gave it.
struct CountsChange {
  std::map<std::string, std::int64_t, std::less<>> by_name;
  std::uint64_t succeeded = 0;
  std::uint64_t errored = 0;
};

void take_from(std::map<std::string, std::int64_t, std::less<>>& by_name, const std::string& name,
               std::uint64_t count) {
  if (count == 0) return;
  by_name[name] -= static_cast<std::int64_t>(count);
}

void give_to(std::map<std::string, std::int64_t, std::less<>>& by_name, std::string_view name, std::uint64_t count) {
  auto it = by_name.find(name);
  if (it == by_name.end()) it = by_name.emplace(std::string(name), 0).first;
  it->second += static_cast<std::int64_t>(count);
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

// The first and last eight bytes (all of a shorter id) and the length, multiplied through: the
// ids a model gives differ in their last bytes (a counter) or throughout (random letters).
std::size_t ToolCallTally::shard_of(std::string_view id) {
  constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  if (id.size() >= sizeof head) {
    std::memcpy(&head, id.data(), sizeof head);
    std::memcpy(&tail, id.data() + id.size() - sizeof tail, sizeof tail);
  } else {
    for (const char c : id) head = head << 8 | static_cast<unsigned char>(c);
  }
  const std::uint64_t mixed = ((head * kMix) ^ tail ^ id.size()) * kMix;
  // Its top bits, which every byte reaches through the multiplications (the low ones miss the
  // last bytes of each half, where a counter changes).
  return static_cast<std::size_t>(((mixed >> 32) * kShards) >> 32);
}

ToolCallTally::Call& ToolCallTally::call_in(Calls& calls, std::string_view id) {
  if (auto it = calls.find(id); it != calls.end()) return it->second;
  return calls.emplace(std::string(id), Call{}).first->second;
}

const ToolCallTally::Call* ToolCallTally::find(std::string_view id) const {
  const auto& calls = calls_[shard_of(id)];
  auto it = calls.find(id);
  return it == calls.end() ? nullptr : &it->second;
}

void ToolCallTally::add(const api::ModelMessage& message) {
  add_to(message, [this](const std::string& id) -> Call& { return call_in(calls_[shard_of(id)], id); }, counts_);
}

void ToolCallTally::add_call(std::string_view id, std::string_view name) {
  name_call(call_in(calls_[shard_of(id)], id), name, counts_);
}

void ToolCallTally::add_result(std::string_view id, bool is_error) {
  count_result(call_in(calls_[shard_of(id)], id), is_error, counts_);
}

namespace {

// Below this many events one thread counts them: threads would cost more than they save.
constexpr std::size_t kEventsForThreads = 8192;

}  // namespace

void ToolCallTally::add_all(std::span<const Event> events) {
  add_all(
      [&](const EventSink& sink) {
        for (const Event& event : events) sink(event);
      },
      events.size());
}

void ToolCallTally::add_all(const std::function<void(const EventSink& sink)>& walk, std::size_t about) {
  const unsigned threads = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), kShards);
  if (about < kEventsForThreads || threads <= 1) {
    walk([this](const Event& event) {
      if (event.is_call) {
        add_call(event.id, event.name);
      } else {
        add_result(event.id, event.is_error);
      }
    });
    return;
  }
  std::array<CountsChange, kShards> counts;
  auto run = [&](unsigned k) {
    // About half of the events are calls, each with an id of its own.
    for (std::size_t s = k; s < kShards; s += threads) {
      calls_[s].reserve(calls_[s].size() + about / (2 * kShards) + about / (8 * kShards));
    }
    walk([&](const Event& event) {
      const std::size_t s = shard_of(event.id);
      if (s % threads != k) return;
      Call& call = call_in(calls_[s], event.id);
      if (event.is_call) {
        name_call(call, event.name, counts[s]);
      } else {
        count_result(call, event.is_error, counts[s]);
      }
    });
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads - 1);
    for (unsigned k = 1; k < threads; ++k) workers.emplace_back(run, k);
    run(0);
  }  // joins
  std::map<std::string_view, std::int64_t> by_name;
  for (const auto& part : counts) {
    counts_.succeeded += part.succeeded;
    counts_.errored += part.errored;
    for (const auto& [name, count] : part.by_name) by_name[name] += count;
  }
  for (const auto& [name, change] : by_name) {
    if (change == 0) continue;
    auto it = counts_.by_name.find(name);
    if (it == counts_.by_name.end()) it = counts_.by_name.emplace(std::string(name), 0).first;
    it->second = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->second) + change);
    if (it->second == 0) counts_.by_name.erase(it);
  }
}

// The calls the extra messages touch are copied aside; the others are read where they are.
ToolCallCounts ToolCallTally::counts_after(const std::vector<api::ModelMessage>& more, std::size_t begin,
                                           std::size_t end) const {
  ToolCallCounts counts = counts_;
  std::unordered_map<std::string, Call> touched;
  auto call_of = [&](const std::string& id) -> Call& {
    auto [it, made] = touched.try_emplace(id);
    if (made) {
      if (const Call* kept = find(id)) it->second = *kept;
    }
    return it->second;
  };
  end = std::min(end, more.size());
  for (std::size_t i = begin; i < end; ++i) add_to(more[i], call_of, counts);
  return counts;
}

// Results that came before their call, or under an id used again by another tool, move to the
// name the id has now.
template <class Counts>
void ToolCallTally::name_call(Call& call, std::string_view name, Counts& counts) {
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
  if (results > 0) give_to(counts.by_name, name, results);
}

template <class Counts>
void ToolCallTally::count_result(Call& call, bool is_error, Counts& counts) {
  ++(is_error ? call.errored : call.succeeded);
  if (!call.named) return;
  ++(is_error ? counts.errored : counts.succeeded);
  give_to(counts.by_name, call.name, 1);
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
