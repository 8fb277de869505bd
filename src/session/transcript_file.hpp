#pragma once
// The transcript file: an append-only JSON Lines file per session.
//
// Each line is one compact JSON object, keys in ascending byte order at every depth, ended by one
// line feed: the entry's content members plus `type`, `uuid`, `timestamp` and `parentUuid` (only
// when the entry has a parent). A content that is not an object goes under `payload`; null gives
// no content member at all. Generated ids are "u-" and up to 13 base-36 digits of a SipHash-1-3
// (zero key) of the kind, the content's compact JSON and the clock in nanoseconds; generated
// timestamps are "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
//
// Appending opens, writes one line, flushes to the device and closes, every time: durability
// over throughput. A file left ending mid-line (a writer died) gets a line break before the new
// line, so only the broken line is lost, never the new one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/transcript_entry.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::session {

struct EncodedTranscriptLine {
  std::string line;       // ends with the line feed
  TranscriptEntry entry;  // finished: uuid and timestamp set, value = the stored object
};

// Builds the stored line and the finished entry (the input is left unchanged). Never fails.
EncodedTranscriptLine encode_transcript_line(const TranscriptEntry& entry);

// The same with the clock readings given (for the id and for the timestamp).
EncodedTranscriptLine encode_transcript_line_at(const TranscriptEntry& entry,
                                                std::chrono::system_clock::time_point id_time,
                                                std::chrono::system_clock::time_point stamp_time);

// The finished entry without the line: for entries kept in memory after a failed append.
TranscriptEntry stamp_transcript_entry(const TranscriptEntry& entry);

// The generated id of an entry of `kind` with `content` at `nanos_since_epoch`.
std::string generate_entry_uuid(std::string_view kind, const json::Value& content, std::uint64_t nanos_since_epoch);

// Appends the entry to the session's transcript (creating the project folder and the file as
// needed) and returns it as written. An invalid session id or an I/O failure is an error and
// returns no entry; a failed flush to the device is not reported.
Result<TranscriptEntry> append_transcript_entry(const std::filesystem::path& projects_root,
                                                std::string_view working_dir, std::string_view session_id,
                                                TranscriptEntry entry);

// Takes the entries whose uuid is in `uuids` out of the session's transcript file; every other
// line stays byte for byte, one that is not JSON too. The file is replaced whole through a
// temporary file and a rename, and only when something was taken out. For a prompt the front
// end took back: what its turn wrote is no part of the conversation. No file: nothing to do.
Status drop_transcript_entries(const std::filesystem::path& projects_root, std::string_view working_dir,
                               std::string_view session_id, const std::vector<std::string>& uuids);

// A tool call denied in auto mode, as a permission-replay user entry records it (its
// `permissionReplay` array holds one object per denial, in order).
struct AutoModeDenial {
  std::string denial_id;
  std::string tool_use_id;
  std::string tool_name;
  std::string tool_input;  // the call's input, as text
  std::string reason;
  std::optional<std::string> task_id;
  std::optional<std::string> conversation_id;
};

// The denial's JSON object: all seven snake_case keys, absent optionals as null.
json::Value auto_mode_denial_json(const AutoModeDenial& denial);

}  // namespace tavik::session
