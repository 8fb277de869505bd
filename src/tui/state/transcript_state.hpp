#pragma once
// The interface's model of one conversation: the finished transcript entries with a revision per
// entry (so a renderer can reuse the layout of every entry that did not change) and an index from
// entry id to position, plus the live segments of the running turn (stream.hpp).
//
//   TranscriptState st;
//   state::push_entry(st, user_row);            // appended, or replaces the entry with that id
//   state::apply_stream_event(st, TextDelta{"Hel"});
//
// Rules callers rely on:
// - `entry_revisions` is exactly as long as `entries`, and never holds 0 (0 means "do not cache").
// - A push with an id that is already indexed replaces that entry in place; only `from_entries`
//   can bring in duplicate ids (the later one is then the one found).
// - Rows of the unrecognised kind carry no id: stored and shown, never indexed or replaced.
// - Every change of the entry part raises `revision` (saturating), except a whole replacement by
//   `from_entries`.
// - `above`, when set, stands for entries that belong in front of `entries` and are not made yet
//   (a long conversation resumed holds its end only, until something needs the rest): positions
//   and counts in `entries` are then the end's. A reset drops them with the rest.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/transcript_row.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui {

using protocol::Message;

struct TranscriptState;

// Entries that stand in front of a transcript's own and are made only once asked for.
class EntriesAbove {
 public:
  EntriesAbove() = default;
  EntriesAbove(const EntriesAbove&) = default;
  EntriesAbove& operator=(const EntriesAbove&) = default;
  virtual ~EntriesAbove() = default;
  // Makes them, or about `piece_rows` stored rows' worth of the last of them (0: all), and puts
  // them in front of `st`'s entries (`st.above` is let go of first); gives what is left above
  // them. Once none is left the entries are what they would have been had they been there from
  // the start.
  virtual std::shared_ptr<const EntriesAbove> put_in_front(TranscriptState& st, std::size_t piece_rows) const = 0;
};

struct TranscriptState {
  std::vector<Message> entries;
  std::vector<std::uint64_t> entry_revisions;
  std::unordered_map<std::string, std::size_t> entry_index;
  std::uint64_t revision = 0;
  std::vector<StreamSegment> segments;
  std::uint32_t partial_seq = 0;
  // Finished entries that wait for the live calls beside them: a commit pushes them, in order,
  // below what it seals, where a stored session has them (after the whole answer's calls).
  std::vector<Message> held;
  std::shared_ptr<const EntriesAbove> above;
};

// The id of an entry, or nullptr for the unrecognised kind.
const std::string* entry_id(const Message& entry);

namespace state {

const Message* find_entry(const TranscriptState& st, std::string_view id);
void push_entry(TranscriptState& st, Message entry);
void index_entry_id(TranscriptState& st, std::string_view id, std::size_t position);
// Makes the entries `above` stands for (or the last piece of them, see EntriesAbove) and puts
// them in front; false when there were none.
bool bring_in_entries_above(TranscriptState& st, std::size_t piece_rows = 0);
// Drops every entry, held ones and those not made yet too; the live segments stay. Returns the
// new revision.
std::uint64_t reset(TranscriptState& st);

}  // namespace state

namespace transcript {

void upsert_entry(TranscriptState& st, Message entry);
// Keeps the first n entries; true when something was removed.
bool truncate_entries(TranscriptState& st, std::size_t n);
// A fresh entry part from a stored list (replay, rewind, details view): every revision 1, no
// live segments. Callers that keep their live part move `segments` and `partial_seq` over.
TranscriptState from_entries(std::vector<Message> entries);

}  // namespace transcript

}  // namespace tavik::tui
