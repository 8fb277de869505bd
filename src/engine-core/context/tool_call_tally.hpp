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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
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
  static void name_call(Call& call, const std::string& name, ToolCallCounts& counts);
  static void count_result(Call& call, bool is_error, ToolCallCounts& counts);

  std::unordered_map<std::string, Call> calls_;  // by tool_use_id
  ToolCallCounts counts_;
};

// The counts of messages [0, end), read where they lie.
ToolCallCounts count_tool_calls(const std::vector<api::ModelMessage>& messages, std::size_t end);

}  // namespace tavik::engine::context_prune
