#pragma once
// One transcript entry in memory. On disk it is one compact JSON line of the session's ".jsonl"
// file: the entry's content object plus the bookkeeping members `type`, `uuid`, `timestamp` and
// `parentUuid` (see transcript_file.hpp). The `parentUuid` links make a file a tree; loading picks
// one branch (transcript_load.hpp).

#include <optional>
#include <string>

#include "platform/json/json.hpp"

namespace tavik::session {

struct TranscriptEntry {
  // The kind, stored under `type`: "user", "assistant", "system", "attachment" or another.
  std::string entry_type;
  // Absent on a new entry unless the writer fixes it; present on every written, stamped or read one.
  std::optional<std::string> uuid;
  // The entry this one follows; absent for the first of a chain. The store never computes it.
  std::optional<std::string> parent_uuid;
  // Absent on a new entry: the store stamps it.
  std::optional<std::string> timestamp;
  // A new entry: its own content. Written, stamped or read: the whole stored object.
  json::Value value;

  // A new entry of `kind` with `content`, ids and time left to the store.
  static TranscriptEntry make(std::string kind, json::Value content) {
    TranscriptEntry e;
    e.entry_type = std::move(kind);
    e.value = std::move(content);
    return e;
  }

  friend bool operator==(const TranscriptEntry& a, const TranscriptEntry& b) {
    return a.entry_type == b.entry_type && a.uuid == b.uuid && a.parent_uuid == b.parent_uuid &&
           a.timestamp == b.timestamp && json::strict_equal(a.value, b.value);
  }
};

}  // namespace tavik::session
