#pragma once
// The count of older tool calls that a condensed history names ("Tool calls by name: Bash=3,
// Read=2. Results: 4 succeeded, 1 errored."), kept so that a conversation which only grows is
// counted once: a session's conversation cache adds each settled message as it arrives, and the
// replay of a later prompt reads the figures instead of walking every earlier call again.
//
//   ToolCallTally tally;
//   for (const auto& m : older) tally.add(m);
//   tally.counts();  // what count_tool_calls(older, older.size()) gives in one go
//
// A result counts when some call in the counted messages has its id, whether that call came
// before or after it; a call id given twice counts under the name it had last. Adding messages
// one by one gives exactly what counting them together gives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/request.hpp"

namespace tavik::engine::context_prune {

struct ToolCallCounts {
  std::map<std::string, std::uint64_t, std::less<>> by_name;  // only names with a counted result
  std::uint64_t succeeded = 0;
  std::uint64_t errored = 0;

  std::uint64_t total() const { return succeeded + errored; }
  friend bool operator==(const ToolCallCounts&, const ToolCallCounts&) = default;
};

class ToolCallTally {
 public:
  // Counts the calls (assistant messages) and results (user messages) of one more message.
  void add(const api::ModelMessage& message);
  // One call of an assistant message, or one result of a user message, counted as add() counts
  // it within its message (a message's blocks are counted one after the other).
  void add_call(std::string_view id, std::string_view name);
  void add_result(std::string_view id, bool is_error);
  // One call or result of a run added in one go.
  struct Event {
    std::string_view id;
    std::string_view name;  // a call's
    bool is_call = false;
    bool is_error = false;  // a result's
  };
  // What add_call() and add_result() of each event in turn give. A long run is counted on
  // several threads, each taking its share of the ids with all of their events in order: the
  // counts are sums over the ids of what each one's own events made of it, so each thread's
  // change to them is summed after.
  void add_all(std::span<const Event> events);
  // The same for a run given by a walk that hands each event to `sink` in order. Counted on
  // several threads, the run is walked by each of them at once (each keeps the events of its own
  // ids), so nothing needs to hold it whole. `about`: roughly how many events it gives.
  using EventSink = std::function<void(const Event&)>;
  void add_all(const std::function<void(const EventSink& sink)>& walk, std::size_t about);
  const ToolCallCounts& counts() const { return counts_; }
  // What counts() would give after add() of messages [begin, end) of `more`; the tally itself
  // stays as it is (a conversation that keeps only its latest messages counts up to a cut among
  // them without copying the tally of all the older ones).
  ToolCallCounts counts_after(const std::vector<api::ModelMessage>& more, std::size_t begin, std::size_t end) const;

 private:
  struct Call {
    std::string name;
    bool named = false;  // a call with this id was seen
    std::uint64_t succeeded = 0;
    std::uint64_t errored = 0;
  };
  template <class CallOf>
  static void add_to(const api::ModelMessage& message, CallOf&& call_of, ToolCallCounts& counts);
  // `Counts`: ToolCallCounts, or what a run changes of them (a thread's share of add_all).
  template <class Counts>
  static void name_call(Call& call, std::string_view name, Counts& counts);
  template <class Counts>
  static void count_result(Call& call, bool is_error, Counts& counts);

  // Looked up by the id as it lies wherever it was read from, copied only when it is new.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
  };
  using Calls = std::unordered_map<std::string, Call, IdHash, std::equal_to<>>;
  // The ids are split by a cheap mix of their bytes, so that a run added in one go can go to
  // several threads (each of which works it out for every event of the run).
  static constexpr std::size_t kShards = 8;
  static std::size_t shard_of(std::string_view id);
  static Call& call_in(Calls& calls, std::string_view id);
  const Call* find(std::string_view id) const;

  std::array<Calls, kShards> calls_;  // by tool_use_id
  ToolCallCounts counts_;
};

// The counts of messages [0, end), read where they lie.
ToolCallCounts count_tool_calls(const std::vector<api::ModelMessage>& messages, std::size_t end);

}  // namespace tavik::engine::context_prune
