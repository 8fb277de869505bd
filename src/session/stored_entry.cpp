#include "session/stored_entry.hpp"

namespace tavik::session {
namespace {

std::optional<std::string> string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

StoredEntry StoredEntry::from_entry(const TranscriptEntry& entry) {
  return StoredEntry{entry.entry_type, entry.uuid, json::dump(entry.value)};
}

json::Value StoredEntry::value() const {
  auto parsed = json::parse(json);
  return parsed ? std::move(parsed).value() : json::Value();
}

TranscriptEntry StoredEntry::to_entry() const {
  TranscriptEntry entry;
  entry.entry_type = entry_type;
  entry.uuid = uuid;
  entry.value = value();
  entry.parent_uuid = string_member(entry.value, "parentUuid");
  if (entry.parent_uuid && entry.parent_uuid->empty()) entry.parent_uuid.reset();
  entry.timestamp = string_member(entry.value, "timestamp");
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
    StoredEntry s{std::move(e.entry_type), std::move(e.uuid), json::dump(e.value)};
    e.value = json::Value();  // frees the tree as the list is converted, not all at the end
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tavik::session
