#pragma once
// The rows a compaction stored that a transcript view draws (its boundary and the summary that
// replaced the history), as the engine tells the interface in its own process when the compaction
// is done: the compacting-done update's `meta` holds `compactionRows`, the stored objects in the
// order they were written (never written out with the update). A live view reads them as a
// continued one reads them from the file, so both draw the same rows.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/transcript_row.hpp"

namespace tavik::protocol::compaction_rows {

inline constexpr std::string_view kKey = "compactionRows";
// Beside the rows (there when the compaction stored a new conversation): "manual" for a /compact
// the user asked for, "auto" otherwise.
inline constexpr std::string_view kTriggerKey = "trigger";
// false when the conversation was left as it was.
inline constexpr std::string_view kChangedKey = "changed";

// What a compacting-done update's `_meta` says: who asked, and whether anything changed. Without a
// `_meta` neither is known.
struct Outcome {
  bool manual = false;
  bool changed = true;
};
std::optional<Outcome> outcome_of(const json::Value& meta);

json::Value to_meta(std::vector<json::Value> rows);

// The rows of an update's `_meta` that read as transcript rows, in order; a row that does not
// read is left out (the file still holds it, and a continued session shows what it can of it).
std::vector<Message> from_meta(const json::Value& meta);

}  // namespace tavik::protocol::compaction_rows
