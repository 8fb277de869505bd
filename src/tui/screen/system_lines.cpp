#include "tui/screen/system_lines.hpp"

#include "protocol/enums.hpp"
#include "tui/state/stream.hpp"
#include "types/time_format.hpp"

namespace tavik::tui::screen::inline_commit_cursor {

namespace {

std::chrono::system_clock::time_point read(const Clock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : std::uint64_t(ms);
}

// The stored row knows three levels; the others (local_command, compact, rewind-error, ...) are
// kept in the row's id, which the renderers can read. A label that names a failure
// ("logout-error") is stored as an error too, so the failure is drawn as one.
std::optional<protocol::SystemMessageLevel> stored_level(std::string_view level) {
  if (level == "info") return protocol::SystemMessageLevel::Info;
  if (level == "warning") return protocol::SystemMessageLevel::Warning;
  if (level == "error" || level.ends_with("-error")) return protocol::SystemMessageLevel::Error;
  return std::nullopt;
}

// Two lines pushed under one label in one millisecond (a rewind's two notes) are both kept: the
// later one's id takes a count after it rather than replacing the earlier line.
void push(TranscriptState& transcript, protocol::SystemMessage row) {
  if (transcript.entry_index.count(row.uuid)) {
    const std::string base = row.uuid;
    for (std::size_t n = 2; transcript.entry_index.count(row.uuid); ++n) row.uuid = base + "-" + std::to_string(n);
  }
  state::apply_stream_event(transcript, PushEntry{protocol::Message(std::move(row))});
}

}  // namespace

protocol::SystemMessage make_system_row(std::string_view tag, std::string_view level, std::string_view text,
                                        const Clock& clock) {
  protocol::SystemMessage row;
  row.uuid = "s-" + std::string(tag) + "-" + std::to_string(unix_ms(read(clock)));
  row.timestamp = time_format::format_iso8601_utc(read(clock));
  row.subtype = "local_command";
  row.content = std::string(text);
  row.level = stored_level(level);
  row.is_meta = false;
  return row;
}

void push_system_message(TranscriptState& transcript, std::string_view level, std::string_view text,
                         const Clock& clock) {
  push(transcript, make_system_row(level, level, text, clock));
}

void push_tagged_message(TranscriptState& transcript, std::string_view tag, std::string_view level,
                         std::string_view text, const Clock& clock) {
  push(transcript, make_system_row(tag, level, text, clock));
}

void push_notice(TranscriptState& transcript, std::string_view kind, std::string_view text, const Clock& clock) {
  push(transcript, make_system_row(kind, "local_command", text, clock));
}

void push_goal_notice(TranscriptState& transcript, std::string_view headline, std::string_view detail,
                      const Clock& clock) {
  push_notice(transcript, "goal", std::string(headline) + "\n⎿ " + std::string(detail), clock);
}

}  // namespace tavik::tui::screen::inline_commit_cursor
