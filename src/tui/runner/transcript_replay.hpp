#pragma once
// Rebuilds the finished entries of a stored session (resume, continue) before the first frame:
// each stored row is read as a transcript message (a row that no longer parses is rebuilt from its
// plain text when it has one), rows the interface does not show on their own are dropped (tool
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
#include <span>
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

}  // namespace tavik::tui::runner
