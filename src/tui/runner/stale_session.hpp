#pragma once
// A session taken up again after a day without activity still sends its whole old context with
// the next prompt: the interface says so when it opens one, and how many tokens that is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "session/stored_entry.hpp"
#include "session/transcript_entry.hpp"

namespace tavik::tui::runner {

// "This session is stale. Use /new to avoid resending old context", with " (~12.5k tokens)" from
// 8,000 tokens on, and a full stop; none when the last activity is less than a day ago or lies in
// the future. Times in Unix milliseconds.
std::optional<std::string> stale_session_notice(std::int64_t last_activity_ms, std::int64_t now_ms,
                                                std::uint64_t tokens);

// The notice for a stored session: its transcript file's last change is its last activity, and
// the context its last answer reported (what the next prompt sends again) its tokens.
std::optional<std::string> stale_notice_for(const std::filesystem::path& transcript_file,
                                            const std::vector<session::TranscriptEntry>& rows, std::int64_t now_ms);
// The same over the rows as the session keeps them.
std::optional<std::string> stale_notice_for_stored(const std::filesystem::path& transcript_file,
                                                   std::span<const session::StoredEntry> rows, std::int64_t now_ms);

}  // namespace tavik::tui::runner
