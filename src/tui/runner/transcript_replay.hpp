#pragma once
// Rebuilds the finished entries of a stored session (resume, continue) before the first frame (a
// long conversation's last prompts before it, the rest once something needs them:
// `replay_tail_first`): each stored row is read as a transcript message (a row that no longer
// parses is rebuilt from its plain text when it has one), rows the interface does not show on their own are dropped (tool
// results, meta rows, runtime-context reminders, bookkeeping tool calls, the copies of the
// messages a compaction kept), and stored tool results are attached to the calls they belong to.
// A context cleared for an approved plan drops what was read before it, as the live view did.
// A result with no call row to stand under (a bookkeeping call's failure, a result whose call
// is not in the file) is shown on a row of results, one per stored row, as it was live; a bookkeeping
// call's success stays out of sight. `skipped_tool_result` counts the result rows left with
// nothing to show.
// A stored answer becomes the entries, names and tool-call records its live updates made: one
// entry per text or tool call, each call with the title, status and content a front end was
// sent (a failure's error text included), so a continued session draws what was drawn live.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "session/stored_entry.hpp"
#include "session/transcript_entry.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::runner {

struct ReplayCounts {
  std::uint64_t total = 0;
  std::uint64_t committed = 0;
  std::uint64_t recovered = 0;
  std::uint64_t skipped_tool_result = 0;
  std::uint64_t skipped_deser = 0;
  std::uint64_t skipped_compaction_copy = 0;

  friend bool operator==(const ReplayCounts&, const ReplayCounts&) = default;
};

// Each row is read from its text when its turn comes, and its tree dropped once its entries are
// built: a long conversation is never held as trees, neither all at once nor beside its entries.
ReplayCounts replay_transcript(TranscriptState& transcript, std::span<const session::StoredEntry> rows);
// The same for rows held as trees (they are written out as text first).
ReplayCounts replay_transcript(TranscriptState& transcript, std::vector<session::TranscriptEntry> rows);

// A long conversation shown from its end first: its last rows (`tail_rows` or a few more) are
// replayed at once, and the rows above them only once something needs them.
//
//   std::optional<OlderRows> older = replay_tail_first(app.transcript, rows, 256);
//   draw();                                       // the conversation's end, as it will stay
//   finish_replay(app.transcript, *older);        // now the whole conversation
//
// The tail starts at a prompt the user typed, below which every stored result answers a call
// below it too: the rows above it then change nothing of what the tail's rows show. Until
// `finish_replay` the transcript holds the tail only: positions and counts in its entries are the
// tail's, and whatever keeps one across the merge moves it by the entries put in front (those
// pushed meanwhile stay after the tail, live segments and held entries stay as they are).
// `finish_replay` gives exactly what `replay_transcript` gives for all the rows followed by what
// was pushed since; where the two parts turn out to share an entry's id, or a call's id or result
// across the cut, it replays them all again to get there. A conversation with no such prompt near
// its end, one too short to be worth cutting, or a transcript that already holds entries is
// replayed whole at once (nullopt).
class OlderRows;
struct ReplaySummary;
using StoredRows = std::shared_ptr<const std::vector<session::StoredEntry>>;
std::optional<OlderRows> replay_tail_first(TranscriptState& transcript, StoredRows rows, std::size_t tail_rows,
                                           ReplayCounts* tail_counts = nullptr);
// Replays the rows above the tail (into a transcript of their own) and puts their entries in front
// of it, entry revisions redone: a renderer's cache of the tail's entries is stale. Gives the
// counts of all the rows. The rows stay shared: the same `older` may be put in front of a copy.
// The replay's summary is logged once: with the counts of all the rows once they are in, or, when
// the rows above are let go of without being brought in (the interface ends first, the transcript
// is cleared, another session is shown), with the counts of the rows replayed by then.
ReplayCounts finish_replay(TranscriptState& transcript, const OlderRows& older);

// The same a piece at a time: the rows just above the tail from a prompt on, `piece_rows` of
// them or a few more (cut as `replay_tail_first` cuts a tail), go in front of it, and what is left
// above them is given back (nullopt once nothing is: all the rows above were put in front, or
// they turned out to need the whole replay). Brought in piece by piece, the transcript ends as
// `finish_replay` leaves it. `piece_rows` 0: all at once. `counts`: those of the rows replayed
// so far.
std::optional<OlderRows> finish_replay_piece(TranscriptState& transcript, const OlderRows& older,
                                             std::size_t piece_rows, ReplayCounts* counts = nullptr);

// Held as a transcript's `above`, the rows are replayed when it is brought in
// (`state::bring_in_entries_above`).
class OlderRows final : public EntriesAbove {
 public:
  std::shared_ptr<const EntriesAbove> put_in_front(TranscriptState& st, std::size_t piece_rows) const override;

 private:
  friend std::optional<OlderRows> replay_tail_first(TranscriptState&, StoredRows, std::size_t, ReplayCounts*);
  friend ReplayCounts finish_replay(TranscriptState&, const OlderRows&);
  friend std::optional<OlderRows> finish_replay_piece(TranscriptState&, const OlderRows&, std::size_t, ReplayCounts*);
  OlderRows() = default;

  StoredRows rows_;
  std::size_t cut_ = 0;       // the tail's first row
  // The transcript's revision once the tail was in: its entries of later revisions were pushed
  // (or replaced) since.
  std::uint64_t tail_revision_ = 0;
  bool tail_reset_ = false;  // the tail clears the context: nothing above it shows
  ReplayCounts tail_counts_;
  std::unordered_set<std::string> tail_calls_;  // every call the tail makes, the hidden ones too
  // The replay's one summary line, shared by the tail and every piece left above it.
  std::shared_ptr<ReplaySummary> summary_;
};

}  // namespace tavik::tui::runner
