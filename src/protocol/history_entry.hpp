#pragma once
// One line of the per-user prompt history (`history.jsonl`) and the stored form of one paste.
//
// Written compact, keys in declared order, every key present (absent texts as null). Read
// leniently where the line format allows: unknown keys skipped, `pastedContents` and `sessionId`
// optional, and the positional (array) form accepted. `pastedContents` keys must be decimal
// unsigned 32-bit numbers, or the whole line is unreadable.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"

namespace tavik::protocol {

struct StoredPastedContent {
  std::uint32_t id = 0;
  std::string type;                         // "text", "image", ...
  std::optional<std::string> content;       // in the line
  std::optional<std::string> content_hash;  // in the paste cache
  std::optional<std::string> media_type;
  std::optional<std::string> filename;

  friend bool operator==(const StoredPastedContent&, const StoredPastedContent&) = default;
};

struct HistoryLogEntry {
  std::string display;
  std::map<std::uint32_t, StoredPastedContent> pasted_contents;  // ascending id
  std::uint64_t timestamp = 0;                                   // ms since the Unix epoch
  std::string project;
  std::optional<std::string> session_id;
};

json::ReadStatus read_json(const json::Node& n, StoredPastedContent& out);
json::ReadStatus read_json(const json::Node& n, HistoryLogEntry& out);
json::OrderedValue to_json(const StoredPastedContent& content);
json::OrderedValue to_json(const HistoryLogEntry& entry);

}  // namespace tavik::protocol
