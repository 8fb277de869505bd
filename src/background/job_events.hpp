#pragma once
// A job's history: `events.jsonl`, one event per line ({"timestampMs","kind","data"}), appended
// by every process that touches the job, and counted in the job's `eventCount` after the lines
// are written (the count takes the job's state lock, so nobody appends while holding it). A
// busy writer (a worker streaming a turn) appends what has piled up as one batch and counts it
// with one state write, so the state file is rewritten per batch, not per event. A crash between
// the two leaves the count short, never the log. Readers read the last lines of a file from its
// end backwards, so a long history costs what is shown.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::background {

struct JobEvent {
  std::uint64_t timestamp_ms = 0;
  std::string kind;
  json::Value data;
};

// Appends one event (data keys sorted) and counts it in the job's state; a job without a readable
// state (the supervisor's own folder) gets the line only.
Status append_job_event(const std::filesystem::path& config_dir, std::string_view job_id, std::string_view kind,
                        const json::Value& data);

struct PendingJobEvent {
  std::string kind;
  json::Value data;
};

// Appends the events in order, in one write, all stamped with one time, then counts them with
// one state write. No events: nothing happens.
Status append_job_events(const std::filesystem::path& config_dir, std::string_view job_id,
                         const std::vector<PendingJobEvent>& events);

// For a caller that holds the job's state lock, or that counts the lines in a state write of its
// own: writes the lines now, stamped with the time it returns, and leaves the counting (which
// takes the lock) to the caller, e.g. `touch_job_state_for_event` once the lock is given up.
Result<std::uint64_t> append_job_event_lines(const std::filesystem::path& config_dir, std::string_view job_id,
                                             const std::vector<PendingJobEvent>& events);
Result<std::uint64_t> append_job_event_line(const std::filesystem::path& config_dir, std::string_view job_id,
                                            std::string_view kind, const json::Value& data);

// The counting step on a record in hand: `eventCount` + `count` (saturating), `updatedAtMs` raised
// to `timestamp_ms`.
void count_job_events(JobState& state, std::uint64_t timestamp_ms, std::uint64_t count);

// The counting step under the job's state lock, written back.
Status touch_job_state_for_event(const std::filesystem::path& config_dir, std::string_view job_id,
                                 std::uint64_t timestamp_ms, std::uint64_t count = 1);

// The last `limit` lines of a text file, oldest first, without their line ends; a missing file
// gives none. A line that is not UTF-8 fails the read, or, with `skip_invalid`, is left out (it
// still counts against the limit).
Result<std::vector<std::string>> read_last_lines(const std::filesystem::path& path, std::size_t limit,
                                                 bool skip_invalid = false);

// The last `limit` lines of the event log parsed as events (lines that do not parse are skipped
// but count against the limit).
Result<std::vector<JobEvent>> read_job_events(const std::filesystem::path& config_dir, std::string_view job_id,
                                              std::size_t limit);
Result<std::vector<std::string>> read_job_log(const std::filesystem::path& config_dir, std::string_view job_id,
                                              std::size_t limit);

// `jobs/supervisor/log.jsonl`, plain text lines.
Status append_supervisor_log_line(const std::filesystem::path& config_dir, std::string_view text);

// The first `max_chars` characters (Unicode scalar values), then "…" when cut.
std::string truncate_chars(std::string_view text, std::size_t max_chars);
// The words of `text` joined by single spaces; longer than `width` characters (at least 1): the
// first `width` - 1 and "…", `width` in all.
std::string single_line_preview(std::string_view text, std::size_t width);
// "failed", or "failed: " + the trimmed error cut to 72 characters.
std::string failure_summary_line(std::string_view error);
// "completed", or "completed: " + the trimmed prompt cut to 72 characters.
std::string completion_summary_line(std::string_view prompt);

}  // namespace tavik::background
