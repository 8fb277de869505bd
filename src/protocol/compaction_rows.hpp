#pragma once
// How a compaction ended, as the engine tells the interface in its own process when it is done:
// the compacting-done update's `meta` says who asked for it and whether it changed anything, so
// the live notice can say so (never written out with the update). The rows it stored are read back
// from the file by a continued session; the live view draws the notice alone.

#include <optional>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::protocol::compaction_rows {

// "manual" for a /compact the user asked for, "auto" otherwise.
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

}  // namespace tavik::protocol::compaction_rows
