#pragma once
// Loading a transcript: the file's lines become entries, and branch selection turns the entry
// tree into one conversation, the active branch: the branch whose last "user" or "assistant"
// entry has the greatest timestamp text (file order breaks ties), from its root to that entry.
//
// A damaged file loads as much as it can: each line stands alone, so a torn or garbled line (a
// writer died mid-line, a bad byte on disk) is skipped and the rest loads. A byte that is not
// UTF-8 inside an otherwise sound line reads as U+FFFD rather than costing the line. When an
// entry names a parent that no readable line has and the line right before it was unreadable,
// the lost line was its parent: the branch goes on at the readable entry before the damage
// instead of ending there, so one torn line does not cut off the conversation before it.
//
// Cycles in the parent links end a walk instead of looping. Reading takes no lock: a line that a
// writer is appending right now is seen incomplete and skipped.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/entry_shapes.hpp"
#include "session/stored_entry.hpp"
#include "session/transcript_entry.hpp"
#include "platform/base/error.hpp"

namespace tavik::session {

// A transcript as loaded: with each entry's object as a tree of values (TranscriptEntry), or as
// the text an open session keeps (StoredEntry).
template <class Entry>
struct BasicStoredTranscript {
  std::vector<Entry> entries;        // the active branch, root first
  std::optional<std::string> title;  // never set by the reader; loading a session fills it
  // The first well-formed timestamp on the branch, root first; the epoch when there is none.
  std::chrono::system_clock::time_point created_at;
  // Of a transcript kept as text: the shapes of its entries (entry_shapes.hpp), read with them;
  // each one's entry is its place in `entries`. Null for full entries.
  std::shared_ptr<EntryShapes> shapes;
  // What the reading of a long file kept beside its lines until the branch was picked (the lines
  // themselves are freed before the reading returns), which the session needs none of: the lines'
  // shapes, in blocks of every stretch. Giving those back to the system takes milliseconds of
  // unmapping that hold up everything else the process maps or unmaps meanwhile, such as a
  // conversion of the session on several threads: a caller about to start one keeps this until it
  // is done. It is freed on a thread of its own when its last holder lets go. Null when the
  // reading left nothing to free.
  std::shared_ptr<const void> scratch;
};
using StoredTranscript = BasicStoredTranscript<TranscriptEntry>;
using CompactTranscript = BasicStoredTranscript<StoredEntry>;

// The readable entries of a file, in file order, with where damage lay.
template <class Entry>
struct BasicParsedTranscript {
  std::vector<Entry> entries;
  // For each entry: whether the last non-blank line before it could not be read at all.
  std::vector<bool> follows_damage;
};
using ParsedTranscript = BasicParsedTranscript<TranscriptEntry>;

// Splits and parses the file's bytes. Never fails; unreadable lines are skipped silently. A large
// file is cut at line feeds into stretches parsed on threads of their own (the result is the same
// as one pass); `stretch_count` fixes their number (1: one pass on the calling thread), 0 lets
// the size and the machine decide.
ParsedTranscript parse_transcript_lines(std::string_view bytes, unsigned stretch_count = 0);

// Selects the active branch; nothing when there are no entries or no "user"/"assistant" entry.
std::optional<StoredTranscript> index_transcript_entries(ParsedTranscript parsed);
std::optional<StoredTranscript> index_transcript_entries(std::vector<TranscriptEntry> entries);

// Reads, parses and selects. A missing file (or folder) is nothing; other I/O errors are errors.
// A large file is read piece by piece in stretches, a few for each of several threads, so its
// bytes are never all in memory; lines appended while it is read are left for the next load, and
// a file cut (truncated) while it is read loads its entries up to the cut, never the ones after a
// gap.
Result<std::optional<StoredTranscript>> read_transcript(const std::filesystem::path& path);
// The same, keeping each entry's object as its text: what session/load puts in the registry. Here
// each stretch is read into one buffer that the entries' texts view (stored_text.hpp); when the
// branch uses less than half of the file, its texts are copied into a buffer of their own.
Result<std::optional<CompactTranscript>> read_compact_transcript(const std::filesystem::path& path);

// The trimmed text of the first "user" entry (in file order, any branch) that has non-blank
// text: `message.content` as a string, or the `text` of its "text" blocks joined by line feeds.
// Every failure (invalid id, missing or unreadable file) gives nothing.
std::optional<std::string> read_session_preview(const std::filesystem::path& projects_root,
                                                std::string_view working_dir, std::string_view session_id);

// The time of a timestamp text in the accepted forms ("2025-03-07T14:05:09.042Z",
// "...+02:00", "...+0200", up to nine fraction digits), or nothing when it is not well-formed.
// Times before the epoch give nothing as well (`before_epoch` set when that was the reason).
std::optional<std::chrono::system_clock::time_point> parse_timestamp(std::string_view text,
                                                                     bool* before_epoch = nullptr);

}  // namespace tavik::session
