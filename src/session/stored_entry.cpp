#include "session/stored_entry.hpp"

namespace tavik::session {

StoredEntry StoredEntry::from_entry(const TranscriptEntry& entry) {
  return StoredEntry{entry.entry_type, entry.uuid, entry.parent_uuid, entry.timestamp, json::dump(entry.value)};
}

json::Value StoredEntry::value() const {
  auto parsed = json::parse(json);
  return parsed ? std::move(parsed).value() : json::Value();
}

TranscriptEntry StoredEntry::to_entry() const {
  TranscriptEntry entry;
  entry.entry_type = entry_type;
  entry.uuid = uuid;
  entry.parent_uuid = parent_uuid;
  entry.timestamp = timestamp;
  entry.value = value();
  return entry;
}

std::vector<TranscriptEntry> to_entries(const std::vector<StoredEntry>& stored) {
  std::vector<TranscriptEntry> out;
  out.reserve(stored.size());
  for (const auto& s : stored) out.push_back(s.to_entry());
  return out;
}

std::vector<StoredEntry> to_stored_entries(std::vector<TranscriptEntry> entries) {
  std::vector<StoredEntry> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    StoredEntry s{std::move(e.entry_type), std::move(e.uuid), std::move(e.parent_uuid), std::move(e.timestamp),
                  json::dump(e.value)};
    e.value = json::Value();  // frees the tree as the list is converted, not all at the end
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tavik::session
