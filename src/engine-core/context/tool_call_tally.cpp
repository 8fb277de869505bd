/*
 * Counts answered tool calls by name and outcome, either growing event by event or over a whole
 * list at once. A call and its results meet in one slot per id: a result whose id has no name yet
 * waits in the slot, and name_call() brings it into the counts when the call arrives. Single
 * additions write to counts_ directly, whereas add_all() gathers its changes by name index, on one
 * thread or several, and merges them at the end. Ids are split among tables by hash, so threads
 * fill separate tables and share only the name list, under a lock.
 */
#include "engine-core/context/tool_call_tally.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <string_view>
#include <variant>

namespace tavik::engine::context_prune {
namespace {

// Never goes below zero, and removes a name that reaches it, so that the map holds only names with
// results and two equal tallies compare equal.
void take_from(std::map<std::string, std::uint64_t, std::less<>>& by_name, std::string_view name,
               std::uint64_t count) {
  if (count == 0) return;
  auto it = by_name.find(name);
  if (it == by_name.end()) return;
  it->second -= std::min(it->second, count);
  if (it->second == 0) by_name.erase(it);
}

// A count of 0 would leave an entry at zero, which the map must not hold; callers pass 1 or a
// total they have checked to be above zero.
void give_to(std::map<std::string, std::uint64_t, std::less<>>& by_name, std::string_view name,
             std::uint64_t count) {
  auto it = by_name.find(name);
  if (it == by_name.end()) it = by_name.emplace(std::string(name), 0).first;
  it->second += count;
}

// The calls (of an assistant message) and results (of a user message) of one message, in order.
template <class OnCall, class OnResult>
void for_each_event(const api::ModelMessage& message, OnCall&& on_call, OnResult&& on_result) {
  for (const auto& block : message.content) {
    if (message.role == api::ModelRole::Assistant) {
      if (const auto* use = std::get_if<api::block::ToolUse>(&block)) on_call(use->id, use->name);
    } else if (message.role == api::ModelRole::User) {
      if (const auto* result = std::get_if<api::block::ToolResult>(&block))
        on_result(result->tool_use_id, result->is_error);
    }
  }
}

// At most this share of the slots is taken, so that a probe meets a free slot soon.
constexpr std::size_t kFullNumerator = 7;
constexpr std::size_t kFullDenominator = 10;
constexpr std::size_t kFewestSlots = 16;
// A run of at least this many events is counted on a thread for each table.
constexpr std::size_t kSideBySideFrom = 16384;

}  // namespace

ToolCallTally::IdHash ToolCallTally::hash_of(std::string_view id) {
  const std::uint64_t hash = std::hash<std::string_view>{}(id);
  // The table by bits the slot's hash does not keep.
  return {static_cast<std::uint32_t>(hash), static_cast<unsigned>((hash >> 32) % kTables)};
}

const ToolCallTally::Slot* ToolCallTally::Table::find(std::string_view id, std::uint32_t hash) const {
  if (slots.empty()) return nullptr;
  // The loop has no bound of its own: it ends because reserve() always leaves free slots, and an
  // id's slot is never freed, so the first free slot proves the id absent.
  for (std::size_t i = first_slot(hash);;) {
    const Slot& slot = slots[i];
    if (slot.id_at == kEmpty) return nullptr;
    // Comparing the stored hash first spares most reads of the id text.
    if (slot.hash == hash && id_of(slot) == id) return &slot;
    if (++i == slots.size()) i = 0;
  }
}

const ToolCallTally::Slot* ToolCallTally::find(std::string_view id) const {
  const IdHash hash = hash_of(id);
  return tables_[hash.table].find(id, hash.slot);
}

// Only the slots move. The id text stays where it is, so id_at remains right, and the stored hash
// gives the new place without reading the ids. The capacity must exceed the number of used slots,
// or the probe below would not end.
void ToolCallTally::Table::grow_to(std::size_t capacity) {
  std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(capacity));
  for (const Slot& slot : old) {
    if (slot.id_at == kEmpty) continue;
    std::size_t i = first_slot(slot.hash);
    while (slots[i].id_at != kEmpty) {
      if (++i == slots.size()) i = 0;
    }
    slots[i] = slot;
  }
}

void ToolCallTally::Table::reserve(std::size_t more) {
  const std::size_t wanted = used + more;
  // With 16 slots, 11 ids fit (110 <= 112), while the twelfth (120 > 112) doubles the list to 32.
  // An empty table fails the test for any id and starts at 16 slots or more.
  if (wanted * kFullDenominator <= slots.size() * kFullNumerator) return;
  // Twice the room at least, so that ids added one by one move the slots a few times only.
  const std::size_t capacity =
      std::max({kFewestSlots, 2 * slots.size(), wanted * kFullDenominator / kFullNumerator + 1});
  grow_to(capacity);
}

// The reference returned is good only until the next call_in() or reserve() on this table, since
// either may move the slots. Room is made before the probe, even for an id already held, so the
// slot found cannot move before it is returned.
ToolCallTally::Slot& ToolCallTally::Table::call_in(std::string_view id, std::uint32_t hash) {
  reserve(1);
  std::size_t i = first_slot(hash);
  for (;;) {
    Slot& slot = slots[i];
    if (slot.id_at == kEmpty) break;
    if (slot.hash == hash && id_of(slot) == id) return slot;
    if (++i == slots.size()) i = 0;
  }
  Slot& made = slots[i];
  // The id's text is appended below, so its place is the length of the text before that.
  made.id_at = static_cast<std::uint32_t>(ids.size());
  made.id_size = static_cast<std::uint32_t>(id.size());
  made.hash = hash;
  ids.insert(ids.end(), id.begin(), id.end());
  ++used;
  return made;
}

// An index, once given, stays with its name: slots and change lists store it in place of the text.
// This may write names_, name_indexes_ and last_name_, so a run on several threads calls it under
// a lock.
std::uint32_t ToolCallTally::name_index(std::string_view name) {
  if (last_name_ != kUnnamed && names_[last_name_] == name) return last_name_;
  if (auto it = name_indexes_.find(name); it != name_indexes_.end()) return last_name_ = it->second;
  const auto index = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(name);
  name_indexes_.emplace(std::string(name), index);
  return last_name_ = index;
}

void ToolCallTally::give(ToolCallCounts& counts, std::uint32_t name, std::uint64_t count) const {
  give_to(counts.by_name, names_[name], count);
}
void ToolCallTally::take(ToolCallCounts& counts, std::uint32_t name, std::uint64_t count) const {
  take_from(counts.by_name, names_[name], count);
}
// The change's list is sized by the name itself: a run counted on several threads adds names to
// names_ under a lock that this does not take.
void ToolCallTally::give(CountsChange& counts, std::uint32_t name, std::uint64_t count) const {
  if (counts.by_name.size() <= name) counts.by_name.resize(name + 1, 0);
  counts.by_name[name] += static_cast<std::int64_t>(count);
}
void ToolCallTally::take(CountsChange& counts, std::uint32_t name, std::uint64_t count) const {
  if (counts.by_name.size() <= name) counts.by_name.resize(name + 1, 0);
  // May go below zero: a run can move away results that were counted before it began. The total is
  // right once it is added to counts_.
  counts.by_name[name] -= static_cast<std::int64_t>(count);
}

// Results that came before their call, or under an id used again by another tool, move to the
// name the id has now.
template <class Counts>
void ToolCallTally::name_call(Slot& call, std::uint32_t index, Counts& counts) {
  // If "a" was called as Read, has 2 results and is then called as Bash, Read loses 2, Bash gains
  // 2 and the totals stay. If the 2 results came before any call, they enter the totals only now.
  const std::uint64_t results = call.succeeded + call.errored;
  if (call.name != kUnnamed) {
    if (call.name == index) return;
    take(counts, call.name, results);
  } else {
    counts.succeeded += call.succeeded;
    counts.errored += call.errored;
  }
  call.name = index;
  // A call without results adds no name, as by_name lists answered calls only.
  if (results > 0) give(counts, index, results);
}

template <class Counts>
void ToolCallTally::count_result(Slot& call, bool is_error, Counts& counts) const {
  ++(is_error ? call.errored : call.succeeded);
  // With no call seen yet, the result stays in the slot alone; name_call() adds it to the counts
  // later.
  if (call.name == kUnnamed) return;
  ++(is_error ? counts.errored : counts.succeeded);
  give(counts, call.name, 1);
}

template <class Counts>
void ToolCallTally::take_back_result(Slot& call, bool is_error, Counts& counts) const {
  std::uint32_t& mine = is_error ? call.errored : call.succeeded;
  // Nothing of this kind is left to take back, so the counts stay as they are.
  if (mine == 0) return;
  --mine;
  if (call.name == kUnnamed) return;
  // In a CountsChange this may wrap below zero when the result was counted in an earlier run.
  // Unsigned addition wraps back: 5 in counts_ plus a change of -1 gives 4.
  --(is_error ? counts.errored : counts.succeeded);
  take(counts, call.name, 1);
}

// The same rules as for a Slot, with the name held as text; a change here has to be made there
// too, or counts_after() and add() would disagree.
void ToolCallTally::name_call(LooseCall& call, std::string_view name, ToolCallCounts& counts) {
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

void ToolCallTally::count_result(LooseCall& call, bool is_error, ToolCallCounts& counts) {
  ++(is_error ? call.errored : call.succeeded);
  if (!call.named) return;
  ++(is_error ? counts.errored : counts.succeeded);
  give_to(counts.by_name, call.name, 1);
}

void ToolCallTally::add(const api::ModelMessage& message) {
  for_each_event(
      message, [this](std::string_view id, std::string_view name) { add_call(id, name); },
      [this](std::string_view id, bool is_error) { add_result(id, is_error); });
}

void ToolCallTally::add_call(std::string_view id, std::string_view name) {
  Slot& call = call_in(id);
  name_call(call, name_index(name), counts_);
}

void ToolCallTally::add_result(std::string_view id, bool is_error) {
  count_result(call_in(id), is_error, counts_);
}

void ToolCallTally::add_all(std::span<const Event> events) {
  add_all(
      [&](const EventSink& sink) {
        for (const Event& event : events) sink(event);
      },
      events.size());
}

template <class Names>
void ToolCallTally::add_run(const std::function<void(const EventSink& sink)>& walk, std::size_t about,
                            unsigned share, unsigned shares, Names&& names, CountsChange& change) {
  // About half of the events are calls, each with an id of its own, spread evenly over the tables.
  const std::size_t ids = (about / 2 + about / 16) / kTables + 16;
  // With 2 shares, share 1 makes room in tables 1 and 3, the same ones the test below lets
  // through.
  for (unsigned t = share; t < kTables; t += shares) tables_[t].reserve(ids);
  walk([&](const Event& event) {
    const IdHash hash = hash_of(event.id);
    // All events of one id fall to one share and are met in the walk's order. That is enough for a
    // right result, since order matters only among events of the same id.
    if (hash.table % shares != share) return;
    Slot& call = tables_[hash.table].call_in(event.id, hash.slot);
    if (event.is_call) {
      name_call(call, names(event.name), change);
    } else if (event.taken_back) {
      take_back_result(call, event.is_error, change);
    } else {
      count_result(call, event.is_error, change);
    }
  });
}

void ToolCallTally::add_all(const std::function<void(const EventSink& sink)>& walk, std::size_t about) {
  CountsChange change;
  // Every thread walks the whole run: on a machine with fewer processors than tables, each takes
  // several tables in its one walk.
  const unsigned shares =
      about < kSideBySideFrom ? 1 : std::min(kTables, std::max(1u, std::thread::hardware_concurrency()));
  if (shares == 1) {
    add_run(walk, about, 0, 1, [this](std::string_view name) { return name_index(name); }, change);
  } else {
    // The names are few and shared: a thread looks one up in the tally once, under the lock, and
    // keeps its index.
    std::mutex names_lock;
    CountsChange changes[kTables];
    std::exception_ptr failures[kTables];
    const auto run = [&](unsigned share) {
      try {
        // These keep views of the names after the sink returns, so the walk must hand out names
        // whose text stays in place until it ends.
        std::unordered_map<std::string_view, std::uint32_t> known;
        std::string_view last_name;
        std::uint32_t last_index = kUnnamed;
        const auto names = [&](std::string_view name) {
          if (last_index != kUnnamed && last_name == name) return last_index;
          auto it = known.find(name);
          if (it == known.end()) {
            std::lock_guard lock(names_lock);
            // Indexes come from the tally's one list, so the same index means the same name in
            // every share's changes. Which thread adds a name first may vary, but counts_ is keyed
            // by text and comes out the same.
            it = known.emplace(name, name_index(name)).first;
          }
          last_name = name;
          return last_index = it->second;
        };
        add_run(walk, about, share, shares, names, changes[share]);
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept and thrown
        // again after the join.
        failures[share] = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> others;
      unsigned given = 1;  // share 0 is this thread's
      try {
        others.reserve(shares - 1);
        // `given` goes up only after a thread has started, so when a start fails it names the
        // first share still to be walked.
        for (; given < shares; ++given) others.emplace_back(run, given);
      } catch (const std::system_error&) {
        // The shares left without a thread are walked here, one after another.
      }
      run(0);
      for (unsigned share = given; share < shares; ++share) run(share);
    }  // joins
    // All threads are joined by now, so the failures, the changes and names_ can be read without
    // the lock.
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    for (const CountsChange& one : changes) {
      change.succeeded += one.succeeded;
      change.errored += one.errored;
      if (change.by_name.size() < one.by_name.size()) change.by_name.resize(one.by_name.size(), 0);
      for (std::size_t name = 0; name < one.by_name.size(); ++name) change.by_name[name] += one.by_name[name];
    }
  }
  counts_.succeeded += change.succeeded;
  counts_.errored += change.errored;
  for (std::size_t name = 0; name < change.by_name.size(); ++name) {
    const std::int64_t delta = change.by_name[name];
    // A name whose changes cancel out must not gain an entry at zero.
    if (delta == 0) continue;
    auto it = counts_.by_name.find(names_[name]);
    if (it == counts_.by_name.end()) it = counts_.by_name.emplace(names_[name], 0).first;
    // Added as signed numbers because the change may be negative: 5 with a change of -5 gives 0,
    // and the entry is removed.
    it->second = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->second) + delta);
    if (it->second == 0) counts_.by_name.erase(it);
  }
}

// The calls the extra messages touch are copied aside; the others are read where they are.
ToolCallCounts ToolCallTally::counts_after(const std::vector<api::ModelMessage>& more, std::size_t begin,
                                           std::size_t end) const {
  ToolCallCounts counts = counts_;
  std::unordered_map<std::string, LooseCall, NameHash, std::equal_to<>> touched;
  auto call_of = [&](std::string_view id) -> LooseCall& {
    auto it = touched.find(id);
    if (it != touched.end()) return it->second;
    // The copy starts from what the tally knows of the id, so a result waiting there is counted
    // when `more` brings its call, and a new name moves the earlier results too.
    LooseCall& call = touched.emplace(std::string(id), LooseCall{}).first->second;
    if (const Slot* kept = find(id)) {
      call.named = kept->name != kUnnamed;
      if (call.named) call.name = names_[kept->name];
      call.succeeded = kept->succeeded;
      call.errored = kept->errored;
    }
    return call;
  };
  // An end past the list is cut to its length, and a begin at or after the end adds nothing.
  end = std::min(end, more.size());
  for (std::size_t i = begin; i < end; ++i) {
    for_each_event(
        more[i], [&](std::string_view id, std::string_view name) { name_call(call_of(id), name, counts); },
        [&](std::string_view id, bool is_error) { count_result(call_of(id), is_error, counts); });
  }
  return counts;
}

// Two passes over the list as it lies: every call's name first, then the results that answer one.
ToolCallCounts count_tool_calls(const std::vector<api::ModelMessage>& messages, std::size_t end) {
  end = std::min(end, messages.size());
  // Views into the messages, which stay unchanged during the count, so no id or name is copied
  // here.
  std::unordered_map<std::string_view, std::string_view> names_by_id;
  for (std::size_t i = 0; i < end; ++i) {
    if (messages[i].role != api::ModelRole::Assistant) continue;
    for (const auto& block : messages[i].content) {
      // Assignment, not insertion, so that an id used twice keeps its last name, as name_call()
      // does.
      if (const auto* use = std::get_if<api::block::ToolUse>(&block)) names_by_id[use->id] = use->name;
    }
  }
  ToolCallCounts out;
  // Without calls no result can count, so the second pass is skipped.
  for (std::size_t i = 0; i < end && !names_by_id.empty(); ++i) {
    if (messages[i].role != api::ModelRole::User) continue;
    for (const auto& block : messages[i].content) {
      const auto* result = std::get_if<api::block::ToolResult>(&block);
      if (!result) continue;
      auto name = names_by_id.find(result->tool_use_id);
      if (name == names_by_id.end()) continue;
      // Each result counts, not each call: two results for one Read call give Read=2, and a call
      // without a result leaves no entry.
      ++out.by_name[std::string(name->second)];
      ++(result->is_error ? out.errored : out.succeeded);
    }
  }
  return out;
}

}  // namespace tavik::engine::context_prune
