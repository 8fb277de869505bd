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
// The kind and uuid are almost always written in the text as they are (no escapes), so an entry
// keeps where they lie in it rather than copies: a hundred thousand entries then cost a list of
// small fixed records beside the text. Only a kind or uuid the text does not hold as it is (an
// escape in it, or an entry whose object lacks it) is copied, into a small block of its own.
//
// The other bookkeeping members (`parentUuid`, `timestamp`) are needed only while a file is read
// (to pick its branch) and when an entry is turned back into a full one; the stored object holds
// them, so they are read from it then rather than kept twice for every entry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/stored_text.hpp"
#include "session/transcript_entry.hpp"
#include "platform/json/json.hpp"

namespace tavik::session {

class StoredEntry {
 public:
  StoredEntry() = default;
  // `entry_type` and `uuid` may view `json`'s own bytes (they are then kept as places in it) or
  // be anywhere else (they are then looked for in the text, and copied only when it does not
  // hold them as they are).
  StoredEntry(std::string_view entry_type, std::optional<std::string_view> uuid, StoredText json);

  StoredEntry(const StoredEntry& other);
  StoredEntry& operator=(const StoredEntry& other);
  StoredEntry(StoredEntry&&) noexcept = default;
  StoredEntry& operator=(StoredEntry&&) noexcept = default;
  ~StoredEntry() = default;

  std::string_view entry_type() const;
  std::optional<std::string_view> uuid() const;
  // The stored object (TranscriptEntry::value), as JSON text.
  const StoredText& json() const { return json_; }
  // The same bytes held elsewhere (a copy of the text into another buffer); the kind and uuid
  // keep their places in it. A text of another length is refused (false, nothing changed).
  bool move_text(StoredText same_bytes);

  // The entry with its value written out as text. Its parent and time come back from the text:
  // an entry that is not written or read yet (whose value lacks them) loses them.
  static StoredEntry from_entry(const TranscriptEntry& entry);

  // The stored object parsed back; null when the text does not parse (never for text the
  // store wrote or read).
  json::Value value() const;
  // The full entry: the parent and time as the stored object names them (a missing, null or
  // empty parent is none).
  TranscriptEntry to_entry() const;

  friend bool operator==(const StoredEntry& a, const StoredEntry& b) {
    return a.entry_type() == b.entry_type() && a.uuid() == b.uuid() && a.json_ == b.json_;
  }

 private:
  // A kind and uuid the text does not hold as they are.
  struct Copied {
    std::string entry_type;
    std::optional<std::string> uuid;
  };
  // Where a member's value lies in the text; nothing when it is not there as it is.
  struct Place {
    std::uint32_t at = 0;
    std::uint16_t size = 0;
  };
  static std::optional<Place> place_of(std::string_view value, std::string_view text);

  StoredText json_;
  std::unique_ptr<Copied> copied_;  // null: the kind and uuid are places in the text
  std::uint32_t type_at_ = 0;
  std::uint32_t uuid_at_ = 0;
  std::uint16_t type_size_ = 0;
  std::uint16_t uuid_size_ = 0;
  bool has_uuid_ = false;
};

std::vector<TranscriptEntry> to_entries(const std::vector<StoredEntry>& stored);
std::vector<StoredEntry> to_stored_entries(std::vector<TranscriptEntry> entries);

}  // namespace tavik::session
