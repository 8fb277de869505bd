#pragma once
// The shape of stored transcript entries: which of them become messages, with which role, and
// the ids, names and outcomes of their tool calls and results. That is all a long session's
// older messages are read for when it is loaded (the count of the conversation and the tally of
// its calls, through the pairing repair), and reading just that straight from the stored text is
// several times cheaper than building each entry as a JSON tree and then as a message.
//
// An entry has a shape exactly when entry_to_message gives it a message, and the shape holds
// that message's tool calls (of an assistant message) or tool results (of a user message), in
// order; every other block is left out (nothing that reads shapes looks at them). The ids and
// names are copied into the shapes, so they outlive the entries they were read from.
//
// The stored text was checked as JSON when it was read or written (session/stored_entry.hpp);
// text that was never checked may read as something the parser would refuse.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/request.hpp"
#include "engine-core/context/tool_call_tally.hpp"
#include "session/stored_entry.hpp"

namespace tavik::engine::executor {

// A tool call of an assistant message, or a tool result of a user message.
struct ShapeBlock {
  std::string_view id;
  std::string_view name;  // a call's
  bool is_error = false;  // a result's
};

struct ShapeMessage {
  api::ModelRole role = api::ModelRole::User;
  std::uint32_t first = 0;  // its blocks: [first, first + count) of EntryShapes::blocks
  std::uint32_t count = 0;
  std::size_t entry = 0;  // the entry it was read from
};

struct EntryShapes;
EntryShapes read_entry_shapes(const std::vector<session::StoredEntry>& entries, std::size_t begin, std::size_t end);

// An allocator whose resize() leaves the new elements unwritten, for lists that are sized first
// and then filled on several threads (read_entry_shapes): writing them on the one thread that
// sizes the list would cost what filling it costs. Only for lists whose every element is
// written before it is read.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() = default;
  template <class U>
  UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}  // NOLINT: as std::allocator converts
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

struct EntryShapes {
  std::vector<ShapeMessage, UnwrittenAllocator<ShapeMessage>> messages;
  std::vector<ShapeBlock, UnwrittenAllocator<ShapeBlock>> blocks;
  std::vector<std::unique_ptr<std::string>> decoded;  // ids and names the text escapes

  // A copy of `bytes` that lives as long as these shapes. The ids and names are copied next to
  // each other as they are read: where they lie in the stored text, far apart, every later read
  // of one (the repair, the tally) would wait for memory.
  std::string_view keep(std::string_view bytes);

  std::span<const ShapeBlock> blocks_of(const ShapeMessage& message) const {
    return {blocks.data() + message.first, message.count};
  }
  std::size_t size() const { return messages.size(); }

 private:
  friend EntryShapes read_entry_shapes(const std::vector<session::StoredEntry>& entries, std::size_t begin,
                                       std::size_t end);
  std::vector<std::unique_ptr<char[]>> kept_;
  std::size_t kept_block_ = 0;  // the size of the last block made
  char* free_ = nullptr;
  std::size_t free_size_ = 0;
};

// Appends the shape of one entry (of kind `entry_type`, stored as `text`) when it has one.
void read_entry_shape(std::string_view entry_type, std::string_view text, std::size_t entry, EntryShapes& out);

// The shapes of entries [begin, end), in order; a large stretch is read on several threads.
EntryShapes read_entry_shapes(const std::vector<session::StoredEntry>& entries, std::size_t begin, std::size_t end);

// What the pairing repair did to a stretch of shapes, as repair_replayed_pairing reports it.
struct ShapeRepairs {
  std::size_t synthesized = 0;
  std::size_t globally_orphaned = 0;
  std::size_t locally_orphaned = 0;
  bool empty() const { return synthesized == 0 && globally_orphaned == 0 && locally_orphaned == 0; }
};

// How repair_replayed_pairing leaves messages [begin, end) of a stretch of shapes repaired alone.
struct RepairedShapes {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t count = 0;  // messages after the repair (it inserts some where a call has no answer)
  // Results removed, by block from the first of message `begin`; empty: none.
  std::vector<char> removed;
  // Placeholder results for unanswered calls: after the blocks of message `at`, or in a message
  // of their own right after it; in order.
  struct Placeholders {
    std::size_t at = 0;
    bool own_message = false;
    std::vector<const ShapeBlock*> calls;
  };
  std::vector<Placeholders> added;
  ShapeRepairs repairs;
};
RepairedShapes repair_shapes(const EntryShapes& shapes, std::size_t begin, std::size_t end);
// Hands the calls and results of the repaired messages to `sink`, in order (placeholder results
// included, removed results left out), as the tally counts them.
void shape_events(const EntryShapes& shapes, const RepairedShapes& repaired,
                  const context_prune::ToolCallTally::EventSink& sink);
// Adds the repaired messages to `tally`, in order: shape_events, counted.
void tally_shapes(const EntryShapes& shapes, const RepairedShapes& repaired, context_prune::ToolCallTally& tally);

// Stretches repaired ahead of their settling (on other threads), taken in order.
struct RepairedAhead {
  std::vector<RepairedShapes> stretches;
  std::size_t next = 0;
  bool tallied = false;  // they are tallied already (or being tallied), in order
  // The stretch [begin, end) when it is the next one repaired ahead; null otherwise.
  const RepairedShapes* take(std::size_t begin, std::size_t end) {
    if (next >= stretches.size() || stretches[next].begin != begin || stretches[next].end != end) return nullptr;
    return &stretches[next++];
  }
};

// Both: messages [begin, end) of `shapes` as repair_replayed_pairing leaves them when repaired alone,
// added to `tally` in order (placeholder results included, removed results left out). Gives how
// many messages they are after the repair (it inserts some where a call has no answer).
std::size_t tally_repaired_shapes(const EntryShapes& shapes, std::size_t begin, std::size_t end,
                                  context_prune::ToolCallTally& tally, ShapeRepairs& repairs);

// Shapes [begin, end) followed by `messages` (converted whole), repaired as one stretch as
// repair_replayed_pairing repairs it: the shapes' part is added to `tally` in order, the messages
// are repaired where they are (results removed, placeholders added, messages inserted). Gives how
// many messages the shapes' part is after the repair, and what the repair did.
struct JoinedRepair {
  std::size_t shape_count = 0;
  ShapeRepairs repairs;
};
// The shapes' part of such a repair, to be tallied: shape_events(shapes, part).
struct JoinedShapes {
  EntryShapes shapes;
  RepairedShapes part;
};
// `tally_part` is given the shapes' part once the repair is done (before the messages change).
JoinedRepair repair_joined(const EntryShapes& shapes, std::size_t begin, std::size_t end,
                           std::vector<api::ModelMessage>& messages,
                           const std::function<void(std::shared_ptr<const JoinedShapes>)>& tally_part);

// Messages [begin, end) of `shapes` as messages holding just their calls or results (no texts,
// no inputs, results without content), for the pairing repair of a stretch that goes on with
// messages converted whole.
std::vector<api::ModelMessage> shapes_as_messages(const EntryShapes& shapes, std::size_t begin, std::size_t end);

}  // namespace tavik::engine::executor
