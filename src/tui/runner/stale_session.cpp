#include "tui/runner/stale_session.hpp"

#include <chrono>
#include <system_error>

#include "platform/text/compact_count.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::int64_t kStaleAfterMs = 24LL * 60 * 60 * 1000;
constexpr std::uint64_t kTokensShownFrom = 8000;

std::uint64_t count_at(const json::Value& usage, const char* key) {
  const auto it = usage.find(key);
  if (it == usage.end() || !it->is_number_integer()) return 0;
  const auto n = it->get<std::int64_t>();
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// The context of the newest answer that reported its usage: what it read and what it wrote.
std::uint64_t last_context_tokens(const std::vector<session::TranscriptEntry>& rows) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->entry_type != "assistant" || !it->value.is_object()) continue;
    const auto message = it->value.find("message");
    if (message == it->value.end() || !message->is_object()) continue;
    const auto usage = message->find("usage");
    if (usage == message->end() || !usage->is_object()) continue;
    return count_at(*usage, "input_tokens") + count_at(*usage, "cache_read_input_tokens") +
           count_at(*usage, "cache_creation_input_tokens") + count_at(*usage, "output_tokens");
  }
  return 0;
}

}  // namespace

std::optional<std::string> stale_session_notice(std::int64_t last_activity_ms, std::int64_t now_ms,
                                                std::uint64_t tokens) {
  if (last_activity_ms > now_ms || now_ms - last_activity_ms < kStaleAfterMs) return std::nullopt;
  std::string notice = "This session is stale. Use /new to avoid resending old context";
  if (tokens >= kTokensShownFrom) notice += " (~" + text::format_compact_count(tokens) + " tokens)";
  notice += ".";
  return notice;
}

std::optional<std::string> stale_notice_for(const std::filesystem::path& transcript_file,
                                            const std::vector<session::TranscriptEntry>& rows, std::int64_t now_ms) {
  std::error_code ec;
  const auto changed = std::filesystem::last_write_time(transcript_file, ec);
  if (ec) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(changed);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  return stale_session_notice(ms, now_ms, last_context_tokens(rows));
}

}  // namespace tavik::tui::runner
