/*
 * Produces the one-line notice shown for a session left alone too long. The age comes from the
 * transcript file's last write time, and the size from walking the rows backwards to the newest
 * assistant entry with a usage object. Both entry points pass these to stale_session_notice, which
 * reads neither clock nor file, so the caller's now_ms decides the outcome. If the file time
 * cannot be read there is no notice.
 */
#include "tui/runner/stale_session.hpp"

#include <chrono>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/text/compact_count.hpp"

namespace tavik::tui::runner {
namespace {

// The limit is inclusive: an age of exactly 86,400,000 ms is already stale.
constexpr std::int64_t kStaleAfterMs = 24LL * 60 * 60 * 1000;
constexpr std::uint64_t kTokensShownFrom = 8000;

// A missing, non-integer or negative count reads as 0, so one odd field does not void the sum.
// Testing the sign before the cast keeps -1 from turning into a huge unsigned number.
std::uint64_t count_at(const json::Value& usage, const char* key) {
  const auto it = usage.find(key);
  if (it == usage.end() || !it->is_number_integer()) return 0;
  const auto n = it->get<std::int64_t>();
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// What an answer read and wrote, when it reported its usage.
std::optional<std::uint64_t> context_tokens(const json::Value& row) {
  if (!row.is_object()) return std::nullopt;
  const auto message = row.find("message");
  if (message == row.end() || !message->is_object()) return std::nullopt;
  const auto usage = message->find("usage");
  if (usage == message->end() || !usage->is_object()) return std::nullopt;
  // Input, cached input and output are added up: 1200 + 30000 + 500 + 300 gives 32000. A usage
  // object with none of these keys gives 0, not none, so the search ends at that row.
  return count_at(*usage, "input_tokens") + count_at(*usage, "cache_read_input_tokens") +
         count_at(*usage, "cache_creation_input_tokens") + count_at(*usage, "output_tokens");
}

// The context of the newest answer that reported its usage.
std::uint64_t last_context_tokens(const std::vector<session::TranscriptEntry>& rows) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->entry_type != "assistant") continue;
    if (auto tokens = context_tokens(it->value)) return *tokens;
  }
  return 0;
}

// The same over stored text: only an answer whose text can name a usage is parsed (an escape
// may spell the key), so a long conversation whose answers report none is not read whole.
std::uint64_t last_context_tokens(std::span<const session::StoredEntry> rows) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->entry_type() != "assistant") continue;
    const std::string_view text = it->json().view();
    // A match only earns the row a parse: "usage" may just be a word in the answer, in which case
    // context_tokens returns none and the walk goes on to older rows.
    if (text.find("usage") == std::string_view::npos && text.find("\\u") == std::string_view::npos) continue;
    if (auto tokens = context_tokens(it->value())) return *tokens;
  }
  return 0;
}

std::optional<std::int64_t> last_change_ms(const std::filesystem::path& transcript_file) {
  std::error_code ec;
  const auto changed = std::filesystem::last_write_time(transcript_file, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch is not fixed by the standard, so the time is converted to the system
  // clock before it can be compared with now_ms, which must be Unix milliseconds.
  const auto system = std::chrono::file_clock::to_sys(changed);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

}  // namespace

std::optional<std::string> stale_session_notice(std::int64_t last_activity_ms, std::int64_t now_ms,
                                                std::uint64_t tokens) {
  // A file time ahead of now_ms, as after the clock was set back, counts as fresh.
  if (last_activity_ms > now_ms || now_ms - last_activity_ms < kStaleAfterMs) return std::nullopt;
  std::string notice = "This session is stale. Use /new to avoid resending old context";
  if (tokens >= kTokensShownFrom) notice += " (~" + text::format_compact_count(tokens) + " tokens)";
  notice += ".";
  return notice;
}

std::optional<std::string> stale_notice_for(const std::filesystem::path& transcript_file,
                                            const std::vector<session::TranscriptEntry>& rows, std::int64_t now_ms) {
  const auto ms = last_change_ms(transcript_file);
  if (!ms) return std::nullopt;
  return stale_session_notice(*ms, now_ms, last_context_tokens(rows));
}

std::optional<std::string> stale_notice_for_stored(const std::filesystem::path& transcript_file,
                                                   std::span<const session::StoredEntry> rows, std::int64_t now_ms) {
  const auto ms = last_change_ms(transcript_file);
  if (!ms) return std::nullopt;
  // A session used within the day reads none of its rows.
  if (!stale_session_notice(*ms, now_ms, 0)) return std::nullopt;
  // The check above passed 0 tokens because only its yes or no mattered; the same `ms` and
  // `now_ms` give the same answer here, now with the real count.
  return stale_session_notice(*ms, now_ms, last_context_tokens(rows));
}

}  // namespace tavik::tui::runner
