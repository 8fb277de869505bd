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
    // A result counted before that is taken back (as if it had never been added): a run may be
    // counted as stored first and mended after.
    bool taken_back = false;
  };
  // What add_call() and add_result() of each event in turn give, with the counts by name summed
  // once at the end rather than looked up at every result.
  void add_all(std::span<const Event> events);
  // The same for a run given by a walk that hands each event to `sink` in order, so nothing needs
  // to hold it whole. `about`: roughly how many events it gives (room is made for them at once).
  // A long run is counted on several threads, each walking the whole run and counting the ids of
  // its own share of the tables: the walk may be called on those threads at once, and each call
  // must give the same events in the same order.
  using EventSink = std::function<void(const Event&)>;
  void add_all(const std::function<void(const EventSink& sink)>& walk, std::size_t about);
  const ToolCallCounts& counts() const { return counts_; }
  // What counts() would give after add() of messages [begin, end) of `more`; the tally itself
  // stays as it is (a conversation that keeps only its latest messages counts up to a cut among
  // them without copying the tally of all the older ones).
  ToolCallCounts counts_after(const std::vector<api::ModelMessage>& more, std::size_t begin, std::size_t end) const;

 private:
  // Looked up by the name as it lies wherever it was read from.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };
  // One id's state: the name its last call gave it (an index into names_, kUnnamed before any
  // call) and its results so far. The ids lie one after another in their table's text, where a
  // slot finds its own by place and length: a long session's tens of thousands of ids take a few
  // allocations, not one each, and a copy of the tally is a copy of a few lists. (An id answered
  // four billion times would need a transcript of hundreds of gigabytes.)
  static constexpr std::uint32_t kUnnamed = ~std::uint32_t{0};
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  struct Slot {
    std::uint32_t id_at = kEmpty;  // kEmpty: a free slot
    std::uint32_t id_size = 0;
    std::uint32_t hash = 0;
    std::uint32_t name = kUnnamed;
    std::uint32_t succeeded = 0;
    std::uint32_t errored = 0;
  };
  // A call counts_after() copies aside, its name as text: the messages it reads may bring names
  // the tally has not seen, and it changes nothing of the tally.
  struct LooseCall {
    std::string name;
    bool named = false;
    std::uint64_t succeeded = 0;
    std::uint64_t errored = 0;
  };
  // What a run added in one go changes of the counts, by name index, summed into counts_ after.
  struct CountsChange {
    std::vector<std::int64_t> by_name;
    std::uint64_t succeeded = 0;
    std::uint64_t errored = 0;
  };
  // `Counts`: ToolCallCounts, or what a run added in one go changes of them.
  template <class Counts>
  void name_call(Slot& call, std::uint32_t index, Counts& counts);
  template <class Counts>
  void count_result(Slot& call, bool is_error, Counts& counts) const;
  template <class Counts>
  void take_back_result(Slot& call, bool is_error, Counts& counts) const;
  static void name_call(LooseCall& call, std::string_view name, ToolCallCounts& counts);
  static void count_result(LooseCall& call, bool is_error, ToolCallCounts& counts);
  void give(ToolCallCounts& counts, std::uint32_t name, std::uint64_t count) const;
  void take(ToolCallCounts& counts, std::uint32_t name, std::uint64_t count) const;
  void give(CountsChange& counts, std::uint32_t name, std::uint64_t count) const;
  void take(CountsChange& counts, std::uint32_t name, std::uint64_t count) const;
  std::uint32_t name_index(std::string_view name);

  // The ids are spread over a few tables by their hash, each with its slots and the ids' text:
  // the ids of one table are never met by another, so a long run's tables are filled side by side.
  static constexpr unsigned kTables = 4;
  struct Table {
    // Open addressing: an id's first slot is its hash scaled to the list's length, then the next
    // ones in turn (round to the start).
    std::vector<Slot> slots;
    std::size_t used = 0;
    std::vector<char> ids;

    std::string_view id_of(const Slot& slot) const { return {ids.data() + slot.id_at, slot.id_size}; }
    std::size_t first_slot(std::uint32_t hash) const {
      return static_cast<std::size_t>((std::uint64_t{hash} * slots.size()) >> 32);
    }
    // The slot of `id`, made when it is new.
    Slot& call_in(std::string_view id, std::uint32_t hash);
    const Slot* find(std::string_view id, std::uint32_t hash) const;
    // Room for `more` ids beyond those held without growing on the way.
    void reserve(std::size_t more);
    void grow_to(std::size_t capacity);
  };
  struct IdHash {
    std::uint32_t slot;  // kept in the id's slot
    unsigned table;
  };
  static IdHash hash_of(std::string_view id);
  const Slot* find(std::string_view id) const;
  Slot& call_in(std::string_view id) {
    const IdHash hash = hash_of(id);
    return tables_[hash.table].call_in(id, hash.slot);
  }
  // What add_all() counts on the thread that takes share `share` of `shares`: the tables t with
  // t % shares == share.
  template <class Names>
  void add_run(const std::function<void(const EventSink& sink)>& walk, std::size_t about, unsigned share,
               unsigned shares, Names&& names, CountsChange& change);

  Table tables_[kTables];
  std::uint32_t last_name_ = kUnnamed;  // the name looked up last: calls of one tool come in runs
  std::vector<std::string> names_;  // each tool name once, as first given
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> name_indexes_;
  ToolCallCounts counts_;
};

// The counts of messages [0, end), read where they lie.
ToolCallCounts count_tool_calls(const std::vector<api::ModelMessage>& messages, std::size_t end);

}  // namespace tavik::engine::context_prune
