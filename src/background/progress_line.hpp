#pragma once
// What a running job is doing, in one line: each session update of a job's turn is appended to
// its event log, and while the job runs its `summary` follows a recent progress line ("running:
// make test", "editing: src/a.cpp"), changed at most once every 15 seconds so that a fast stream
// costs one event append per batch of updates and a state write now and then.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"
#include "protocol/session_update.hpp"

namespace tavik::background {

// Progress lines replace a job's summary no more often than this.
inline constexpr std::uint64_t kProgressSummaryEveryMs = 15'000;

// "image", "audio", "resource <uri>", "resource <name>", or a text block's trimmed text cut to
// 96 characters; none for a blank text.
std::optional<std::string> describe_content_block(const protocol::acp::ContentBlock& block);

// The progress line of one update, or none for updates that tell nothing of progress.
std::optional<std::string> describe_session_update(const protocol::SessionUpdate& update);

// A running job whose summary is older than 15 s takes `line`; true when the state changed.
bool apply_progress_summary(JobState& state, std::uint64_t now_ms, const std::string& line);

// Appends the update as a "session_update" event and, when it has a progress line that the job
// takes, stores it and appends "summary_updated". Errors are the job store's.
Status record_session_update(const std::filesystem::path& config_dir, std::string_view job_id,
                             const protocol::SessionUpdateParams& params);

// The same for a run of updates, in order, as one append: the latest progress line among them is
// the one the job may take. A streaming turn records what piled up since its last write this way.
Status record_session_updates(const std::filesystem::path& config_dir, std::string_view job_id,
                              std::span<const protocol::SessionUpdateParams> batch);

}  // namespace tavik::background
