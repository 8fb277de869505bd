/*
 * Reads prompt-history lines and their pastes from JSON and writes them back. Both `read_json`
 * overloads fill a local record and move it to the caller only on success, so a failed read leaves
 * the caller's object as it was. The entry reader hands `pastedContents` to a helper, which reads
 * each paste with the paste overload. The `to_json` pair writes the same keys the readers look
 * for, so the two directions must change together.
 */
#include "protocol/history_entry.hpp"

namespace tavik::protocol {
namespace {

// Ten digits are the most a 32-bit number needs, so the length cap also keeps the 64-bit sum from
// overflowing before the range test: 4294967295 passes, 4294967296 gives none. Signs and spaces
// are refused but leading zeros are not, so "007" gives 7.
std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

json::ReadStatus read_pasted_contents(const json::Node& n, std::map<std::uint32_t, StoredPastedContent>& out) {
  if (!n->is_object()) return json::invalid_type(n, "a map");
  std::map<std::uint32_t, StoredPastedContent> items;
  for (auto it = n->begin(); it != n->end(); ++it) {
    const std::optional<std::uint32_t> id = decimal_u32(it.key());
    if (!id) return json::custom_error(n, "invalid value: string \"" + it.key() + "\", expected u32");
    StoredPastedContent item;
    const json::Node child = n.child(it.value());
    if (json::ReadStatus st = read_json(child, item); !st) return st.at_if_unset(child.settled_member_end());
    // The object's key picks the slot and is not compared with the paste's own `id`. Keys with the
    // same number, such as "7" and "07", share a slot, and the one visited later stays.
    items[*id] = std::move(item);
  }
  out = std::move(items);
  return {};
}

json::OrderedValue text_or_null(const std::optional<std::string>& text) {
  return text ? json::OrderedValue(*text) : json::OrderedValue(nullptr);
}

}  // namespace

json::ReadStatus read_json(const json::Node& n, StoredPastedContent& out) {
  StoredPastedContent c;
  json::ReadStatus st = json::Record(n, "struct StoredPastedContent")
                            .required("id", c.id)
                            .required("type", c.type)
                            .defaulted("content", c.content)
                            .defaulted("contentHash", c.content_hash)
                            .defaulted("mediaType", c.media_type)
                            .defaulted("filename", c.filename)
                            .finish();
  if (st) out = std::move(c);
  return st;
}

json::ReadStatus read_json(const json::Node& n, HistoryLogEntry& out) {
  HistoryLogEntry e;
  json::ReadStatus st = json::Record(n, "struct HistoryLogEntry")
                            .required("display", e.display)
                            .field("pastedContents", json::Record::Presence::kDefaulted,
                                   [&e](const json::Node& v) { return read_pasted_contents(v, e.pasted_contents); })
                            .required("timestamp", e.timestamp)
                            .required("project", e.project)
                            .defaulted("sessionId", e.session_id)
                            .finish();
  if (st) out = std::move(e);
  return st;
}

json::OrderedValue to_json(const StoredPastedContent& content) {
  json::OrderedValue out = json::OrderedValue::object();
  out["id"] = content.id;
  out["type"] = content.type;
  out["content"] = text_or_null(content.content);
  out["contentHash"] = text_or_null(content.content_hash);
  out["mediaType"] = text_or_null(content.media_type);
  out["filename"] = text_or_null(content.filename);
  return out;
}

json::OrderedValue to_json(const HistoryLogEntry& entry) {
  json::OrderedValue out = json::OrderedValue::object();
  out["display"] = entry.display;
  json::OrderedValue pasted = json::OrderedValue::object();
  // The map runs in numeric order, so paste 2 is visited before paste 10; its keys become the
  // plain decimal text that `decimal_u32` accepts.
  for (const auto& [id, item] : entry.pasted_contents) pasted[std::to_string(id)] = to_json(item);
  out["pastedContents"] = std::move(pasted);
  out["timestamp"] = entry.timestamp;
  out["project"] = entry.project;
  out["sessionId"] = text_or_null(entry.session_id);
  return out;
}

}  // namespace tavik::protocol
