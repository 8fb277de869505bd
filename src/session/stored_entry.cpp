/*
 * Keeps a transcript entry as its JSON text plus the places of its type and uuid in that text, so
 * both can be read as views without parsing. The constructor first tries the views it was given,
 * then a scan of the text's members, and last falls back to copies of its own. Once copies exist,
 * the readers use them and ignore the places. The other functions convert to and from the parsed
 * form, and the value is parsed anew at each request.
 */
#include "session/stored_entry.hpp"

#include <functional>
#include <iterator>
#include <limits>

#include "platform/json/member_parse.hpp"

namespace tavik::session {
namespace {

std::optional<std::string> string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The view points into `s`, so the string must outlive it.
std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// The order fixes the indexes used in the constructor: the type is members[0], the uuid
// members[1].
constexpr std::string_view kKindAndUuid[] = {"type", "uuid"};

// The member's value as the text holds it, when that is `wanted` without an escape.
std::optional<std::string_view> literal_value(const json::StringMember& member, std::string_view wanted) {
  // An escaped value is refused because its bytes in the text differ from the value a reader
  // expects, so a view of them would be wrong.
  if (member.kind != json::StringMember::Kind::String || member.escaped || member.plain() != wanted) {
    return std::nullopt;
  }
  return member.plain();
}

}  // namespace

// Gives the offset and length of `value` when its bytes lie inside `text` itself; equal characters
// stored elsewhere do not count. An empty value gets offset 0 and length 0 wherever it points.
std::optional<StoredEntry::Place> StoredEntry::place_of(std::string_view value, std::string_view text) {
  // std::less orders pointers into unrelated buffers too, where the built-in comparison promises
  // no useful result.
  const std::less<const char*> before;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (value.empty()) return Place{};
  if (before(value.data(), begin) || before(end, value.data() + value.size())) return std::nullopt;
  const auto at = static_cast<std::size_t>(value.data() - begin);
  // The places are stored in narrow fields to keep an entry small in memory: a value of 70000
  // bytes exceeds the 65535 limit and ends up copied.
  if (at > std::numeric_limits<std::uint32_t>::max() || value.size() > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  return Place{static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(value.size())};
}

StoredEntry::StoredEntry(std::string_view entry_type, std::optional<std::string_view> uuid, StoredText json)
    : json_(std::move(json)) {
  // The views given stay valid: a StoredText's bytes never move with it.
  const std::string_view text = json_.view();
  std::optional<Place> type_place = place_of(entry_type, text);
  // An absent uuid counts as placed, so it does not cause a scan; has_uuid_ later tells it from an
  // empty one.
  std::optional<Place> uuid_place = uuid ? place_of(*uuid, text) : std::optional<Place>(Place{});
  if (!type_place || !uuid_place) {
    json::StringMember members[std::size(kKindAndUuid)];
    auto read = json::read_string_members(text, kKindAndUuid, members);
    if (read && *read) {
      if (auto at = literal_value(members[0], entry_type); at && !type_place) type_place = place_of(*at, text);
      if (!uuid_place) {
        if (auto at = literal_value(members[1], *uuid)) uuid_place = place_of(*at, text);
      }
    }
  }
  if (type_place && uuid_place) {
    type_at_ = type_place->at;
    type_size_ = type_place->size;
    uuid_at_ = uuid_place->at;
    uuid_size_ = uuid_place->size;
    has_uuid_ = uuid.has_value();
    return;
  }
  // One value without a place is enough to copy both, since the readers test copied_ for the pair.
  copied_ = std::make_unique<Copied>();
  copied_->entry_type = std::string(entry_type);
  if (uuid) copied_->uuid = std::string(*uuid);
}

// The places are offsets from the start of the text, not addresses, so they hold for the copy as
// well.
StoredEntry::StoredEntry(const StoredEntry& other)
    : json_(other.json_),
      copied_(other.copied_ ? std::make_unique<Copied>(*other.copied_) : nullptr),
      type_at_(other.type_at_),
      uuid_at_(other.uuid_at_),
      type_size_(other.type_size_),
      uuid_size_(other.uuid_size_),
      has_uuid_(other.has_uuid_) {}

StoredEntry& StoredEntry::operator=(const StoredEntry& other) {
  // The copy is complete before this entry is touched, so a failure while copying leaves it
  // unchanged.
  if (this != &other) *this = StoredEntry(other);
  return *this;
}

std::string_view StoredEntry::entry_type() const {
  if (copied_) return copied_->entry_type;
  return json_.view().substr(type_at_, type_size_);
}

std::optional<std::string_view> StoredEntry::uuid() const {
  if (copied_) return as_view(copied_->uuid);
  if (!has_uuid_) return std::nullopt;
  return json_.view().substr(uuid_at_, uuid_size_);
}

// Swaps in another holder of the same text. Only the length is compared; equal bytes are the
// caller's duty, because the places are kept as they are.
bool StoredEntry::move_text(StoredText same_bytes) {
  if (same_bytes.size() != json_.size()) return false;
  json_ = std::move(same_bytes);
  return true;
}

StoredEntry StoredEntry::from_entry(const TranscriptEntry& entry) {
  // The dumped text is a new buffer that the entry's strings do not point into, so non-empty
  // values are located by the scan.
  return StoredEntry(entry.entry_type, as_view(entry.uuid), json::dump(entry.value));
}

json::Value StoredEntry::value() const {
  auto parsed = json::parse(json_);
  // Text that does not parse gives a default value, from which to_entry reads neither parent nor
  // timestamp.
  return parsed ? std::move(parsed).value() : json::Value();
}

TranscriptEntry StoredEntry::to_entry() const {
  TranscriptEntry entry;
  entry.entry_type = std::string(entry_type());
  if (auto id = uuid()) entry.uuid = std::string(*id);
  entry.value = value();
  entry.parent_uuid = string_member(entry.value, "parentUuid");
  // An empty parent id is treated as no parent.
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
    out.emplace_back(e.entry_type, as_view(e.uuid), json::dump(e.value));
    e.value = json::Value();  // frees the tree as the list is converted, not all at the end
  }
  return out;
}

}  // namespace tavik::session
