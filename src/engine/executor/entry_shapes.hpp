#pragma once
// The pairing repair and the tally of calls read off the shapes of stored entries
// (session/entry_shapes.hpp: which entries become messages, with which calls and results): what
// a long session's older messages are needed for when its conversation is rebuilt, the count of
// the conversation and the tally of its calls, without converting them.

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
#include "session/entry_shapes.hpp"
#include "session/stored_entry.hpp"

namespace tavik::engine::executor {

// The shapes themselves are read by the session store (session/entry_shapes.hpp).
using session::EntryShapes;
using session::ShapeBlock;
using session::ShapeMessage;
using session::ShapeRole;
using session::UnwrittenAllocator;
using session::read_entry_shape;
using session::read_entry_shapes;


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
// The same in two parts: the calls and results of messages [begin, end) as stored, then what the
// repair changes of them (removed results taken back, placeholder results). Counted one after the
// other they count what shape_events counts: a tally's counts do not depend on where among an
// id's events a result comes.
void stored_shape_events(const EntryShapes& shapes, std::size_t begin, std::size_t end,
                         const context_prune::ToolCallTally::EventSink& sink);
void repair_events(const EntryShapes& shapes, const RepairedShapes& repaired,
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
