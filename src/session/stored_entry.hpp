#pragma once
// A transcript entry as an open session keeps it in memory: its kind and uuid, read once, and the
// stored object as the JSON text it was read from or written as (shared with the buffer the
// file was read into: stored_text.hpp).
//
// A long session holds tens of thousands of entries for as long as it is open. As a tree of JSON
// values an entry costs several times its text (every object a map, every member a node), so the
// session keeps the text and each reader takes from it what it needs: the engine converts the
// messages it sends once and keeps them (its conversation cache), the interface parses the rows
// it redraws when a session is resumed. The text is the writer's own compact JSON or the line as
// the file held it, so parsing it back gives the same object (bad bytes of a damaged line were
// replaced when it was read).
//
// The other bookkeeping members (`parentUuid`, `timestamp`) are needed only while a file is read
// (to pick its branch) and when an entry is turned back into a full one; the stored object holds
// them, so they are read from it then rather than kept twice for every entry.

#include <optional>
#include <string>
#include <vector>

#include "session/stored_text.hpp"
#include "session/transcript_entry.hpp"
#include "platform/json/json.hpp"

namespace tavik::session {

struct StoredEntry {
  std::string entry_type;
  std::optional<std::string> uuid;
  StoredText json;  // the stored object (TranscriptEntry::value), as JSON text

  // The entry with its value written out as text. Its parent and time come back from the text:
  // an entry that is not written or read yet (whose value lacks them) loses them.
  static StoredEntry from_entry(const TranscriptEntry& entry);

  // The stored object parsed back; null when the text does not parse (never for text the
  // store wrote or read).
  json::Value value() const;
  // The full entry: the parent and time as the stored object names them (a missing, null or
  // empty parent is none).
  TranscriptEntry to_entry() const;

  friend bool operator==(const StoredEntry&, const StoredEntry&) = default;
};

std::vector<TranscriptEntry> to_entries(const std::vector<StoredEntry>& stored);
std::vector<StoredEntry> to_stored_entries(std::vector<TranscriptEntry> entries);

}  // namespace tavik::session
