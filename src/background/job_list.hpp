#pragma once
// Every job in display order (pinned first, then `sortOrder` descending, then `updatedAtMs`
// descending), with a running job whose worker is gone repaired to failed on the way.
//
// Records are cached per process by the file's size and modification time, so a view that lists
// the jobs every frame parses only what changed since the last listing.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

Result<std::vector<JobState>> list_jobs(const std::filesystem::path& config_dir);

// When the job is running or waiting under a worker that no longer runs (or whose pid now names
// another process), records it failed and appends `stale_pid_reconciled`.
Status load_job_reconciled(const std::filesystem::path& config_dir, JobState& job);
// The job as read, reconciled as above.
Result<JobState> read_job_reconciled(const std::filesystem::path& config_dir, std::string_view job_id);

// The session's newest job, whatever its status (a stopped one too: a later detach of the session
// takes it up again), or none.
Result<std::optional<JobState>> find_job_for_session(const std::filesystem::path& config_dir,
                                                     const std::string& session_id);

}  // namespace tavik::background
