#pragma once
// A stored transcript row made from its object, as the store reads one back: its kind and uuid
// taken from the object's own members.

#include <string>
#include <utility>

#include "platform/json/json.hpp"
#include "session/transcript_entry.hpp"

namespace tavik::testing {

inline session::TranscriptEntry transcript_row(json::Value value) {
  session::TranscriptEntry e;
  e.entry_type = value.value("type", "");
  if (value.contains("uuid")) e.uuid = value["uuid"].get<std::string>();
  e.value = std::move(value);
  return e;
}

}  // namespace tavik::testing
