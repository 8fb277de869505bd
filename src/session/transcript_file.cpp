/*
 * Turns a transcript entry into its stored JSON line, appends that line to the session's file, and
 * takes entries back out by uuid. Appending and stamping share one path: encode_transcript_line
 * reads the clock, and encode_transcript_line_at settles the uuid and timestamp and then builds
 * the stored object from them. Dropping works on the file's bytes instead: it parses each line
 * only to read its uuid and copies the kept lines over unchanged. No state is held between calls.
 */
#include "session/transcript_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fs/files.hpp"
#include "session/paths.hpp"
#include "session/siphash.hpp"
#include "platform/fs/append.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/unique_fd.hpp"
#include "types/time_format.hpp"

namespace tavik::session {

namespace {

using Clock = std::chrono::system_clock;

// Nanoseconds since the epoch, 0 before it.
std::uint64_t nanos_since_epoch(Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Cast directly, a negative count would wrap to a huge unsigned number.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string stamp_text(Clock::time_point t) {
  // A clock set before 1970 stamps the epoch itself.
  if (t.time_since_epoch().count() < 0) t = Clock::time_point{};
  return time_format::format_iso8601_utc(t);
}

// The stored object: the content's members (a non-object content under `payload`), then the
// bookkeeping members over them.
json::Value stored_object(const TranscriptEntry& entry, const std::string& uuid, const std::string& timestamp) {
  json::Value object = json::Value::object();
  if (entry.value.is_object()) {
    object = entry.value;
  } else if (!entry.value.is_null()) {
    // A content of "hi" is stored as {"payload":"hi", ...} beside the bookkeeping members.
    object["payload"] = entry.value;
  }
  object["type"] = entry.entry_type;
  object["uuid"] = uuid;
  object["timestamp"] = timestamp;
  // An absent parent adds no member here, rather than a null one.
  if (entry.parent_uuid) object["parentUuid"] = *entry.parent_uuid;
  return object;
}

// Asks the device to keep what was appended. Best effort: the entry counts as written anyway.
void flush_to_device(const std::filesystem::path& path) {
  // Never blocks, whatever stands at the path now.
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // The sync concerns the file, not the descriptor, so one opened after the append still reaches
  // the appended bytes.
  if (fd.valid()) (void)::fdatasync(fd.get());
}

}  // namespace

std::string generate_entry_uuid(std::string_view kind, const json::Value& content, std::uint64_t nanos) {
  SipHasher hasher = SipHasher::sip13_zero_key();
  hasher.write(kind);
  // 0xFF occurs nowhere in valid UTF-8, so it marks where the kind ends. Without it, kind "a" with
  // content 12 and kind "a1" with content 2 would both feed "a12".
  hasher.write_u8(0xFF);
  hasher.write(json::dump(content));
  hasher.write_u8(0xFF);
  // The clock reading tells apart two entries of equal kind and content; with all three equal, the
  // id is the same.
  hasher.write_u64_le(nanos);
  return "u-" + base36(hasher.finish());
}

EncodedTranscriptLine encode_transcript_line_at(const TranscriptEntry& entry, Clock::time_point id_time,
                                                Clock::time_point stamp_time) {
  EncodedTranscriptLine out;
  TranscriptEntry& done = out.entry;
  done.entry_type = entry.entry_type;
  done.parent_uuid = entry.parent_uuid;
  // The id is hashed from the content as it came in, before the bookkeeping members join it.
  done.uuid = entry.uuid ? *entry.uuid : generate_entry_uuid(entry.entry_type, entry.value, nanos_since_epoch(id_time));
  done.timestamp = entry.timestamp ? *entry.timestamp : stamp_text(stamp_time);
  done.value = stored_object(entry, *done.uuid, *done.timestamp);
  json::dump_to(out.line, done.value);
  // JSON escapes a line feed inside a string, so this is the only one in the line.
  out.line.push_back('\n');
  return out;
}

EncodedTranscriptLine encode_transcript_line(const TranscriptEntry& entry) {
  const auto id_time = Clock::now();
  const auto stamp_time = entry.timestamp ? id_time : Clock::now();
  return encode_transcript_line_at(entry, id_time, stamp_time);
}

TranscriptEntry stamp_transcript_entry(const TranscriptEntry& entry) {
  // The line is built as well and discarded, so the entry is finished by the same steps as a
  // written one.
  return std::move(encode_transcript_line(entry).entry);
}

Result<TranscriptEntry> append_transcript_entry(const std::filesystem::path& projects_root,
                                                std::string_view working_dir, std::string_view session_id,
                                                TranscriptEntry entry) {
  // Resolved first, so a failure here ends the call before an id is generated.
  auto path = ensure_transcript_path(projects_root, working_dir, session_id);
  if (!path) return std::move(path).error();
  EncodedTranscriptLine encoded = encode_transcript_line(entry);
  std::string_view line = encoded.line;
  line.remove_suffix(1);  // the append adds the line feed itself
  fs::AppendOptions options;
  options.mode = 0600;  // the conversation is the user's alone
  // On failure the encoded entry goes too, with any id generated for it; stamping the entry
  // afterwards reads the clock again.
  if (auto st = fs::append_line(*path, line, options); !st) return std::move(st).error();
  flush_to_device(*path);
  return std::move(encoded.entry);
}

Status drop_transcript_entries(const std::filesystem::path& projects_root, std::string_view working_dir,
                               std::string_view session_id, const std::vector<std::string>& uuids) {
  // This comes before the id check, so an empty list succeeds even with an invalid session id.
  if (uuids.empty()) return {};
  if (!is_valid_id(session_id)) return invalid_id_error("session id", session_id);
  const std::filesystem::path path = transcript_path(projects_root, working_dir, session_id);
  auto read = fs::read_file_if_exists(path);
  if (!read) return std::move(read).error();
  if (!*read) return {};
  const std::string& bytes = **read;
  std::string kept;
  kept.reserve(bytes.size());
  bool dropped = false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    // `end` lies past the line feed, so a line carries its own ending: "a\nbc" gives [0,2) and
    // then [2,4).
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string_view line(bytes.data() + start, end - start);
    // Advanced before the line is examined, because a dropped line leaves through `continue`.
    start = end;
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    if (auto value = json::parse(body); value && value->is_object()) {
      auto it = value->find("uuid");
      // A uuid that is not a string matches nothing, and its line is kept. Every line with a
      // listed uuid goes, repeats included.
      if (it != value->end() && it->is_string() &&
          std::find(uuids.begin(), uuids.end(), it->get<std::string>()) != uuids.end()) {
        dropped = true;
        continue;
      }
    }
    // `line`, not `body`, is copied, which preserves the original line ending.
    kept += line;
  }
  if (!dropped) return {};
  fs::WriteOptions options;
  options.mode = 0600;  // the conversation is the user's alone
  return fs::write_file_atomic(path, kept, options);
}

json::Value auto_mode_denial_json(const AutoModeDenial& denial) {
  json::Value object = json::Value::object();
  object["denial_id"] = denial.denial_id;
  object["tool_use_id"] = denial.tool_use_id;
  object["tool_name"] = denial.tool_name;
  object["tool_input"] = denial.tool_input;
  object["reason"] = denial.reason;
  // Both branches are spelled as json::Value to give the conditional one type.
  object["task_id"] = denial.task_id ? json::Value(*denial.task_id) : json::Value(nullptr);
  object["conversation_id"] = denial.conversation_id ? json::Value(*denial.conversation_id) : json::Value(nullptr);
  return object;
}

}  // namespace tavik::session
