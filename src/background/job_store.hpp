#pragma once
// Where a job's files live and the one way every process changes a job: check the id, take the
// job's state lock, read `state.json`, apply the change, write the whole record through a
// temporary file and an atomic rename, release the lock, and only then append the change's event
// (appending takes the same lock to count the event). Readers take no lock: the rename gives
// them the old or the new complete file.
//
// The job folders are private: `jobs/` and every job folder are 0700, the files in them 0600
// (the prompt, the IPC token and the session's output are nobody else's business).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"
#include "platform/fs/file_lock.hpp"

namespace tavik::background {

inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// A non-empty id of ASCII letters, digits, '-' and '_'; else "invalid background job id `<id>`".
Status validate_job_id(std::string_view job_id);

std::filesystem::path jobs_dir(const std::filesystem::path& config_dir);
std::filesystem::path job_dir(const std::filesystem::path& config_dir, std::string_view job_id);
std::filesystem::path job_state_path(const std::filesystem::path& config_dir, std::string_view job_id);
std::filesystem::path job_events_path(const std::filesystem::path& config_dir, std::string_view job_id);
std::filesystem::path job_log_path(const std::filesystem::path& config_dir, std::string_view job_id);

// Creates `jobs/<jobId>` (and `jobs/`) owner-only; an existing folder is narrowed to 0700.
Status ensure_job_dir(const std::filesystem::path& config_dir, std::string_view job_id);

// Exclusive, waits without time-out; released when the handle goes.
Result<fs::FileLock> lock_job_state(const std::filesystem::path& config_dir, std::string_view job_id);

// Every job subcommand starts here: the id is valid and names a job that exists (its state file is
// there, readable or not), else "no background job <id>".
Status require_job(const std::filesystem::path& config_dir, std::string_view job_id);

// Whether the job's state file is there but cannot be used (unreadable or not a state record): such
// a job can still be stopped and removed, by what the supervisor's roster knows of it.
bool job_state_damaged(const std::filesystem::path& config_dir, std::string_view job_id);

// "failed to read background job state for <id>" / "failed to parse background job state for <id>".
Result<JobState> read_job_state(const std::filesystem::path& config_dir, std::string_view job_id);

// Writes the whole record (the job's folder must exist). `durable` fsyncs the file and folder.
Status write_job_state(const std::filesystem::path& config_dir, const JobState& state, bool durable = true);

// Sees every record this process writes, as it reaches the disk: what a reader in another process
// could find at that moment. Tests install one to show no record ever lands half made; none is set
// otherwise. Cleared by passing an empty function.
void watch_job_state_writes(std::function<void(const JobState&)> watcher);

using JobMutation = std::function<Result<JobState>(JobState)>;

// The locked read-modify-write. A mutation that fails leaves the file as it was.
Result<JobState> mutate_job_state(const std::filesystem::path& config_dir, std::string_view job_id,
                                  const JobMutation& mutation);

// The same for a caller that already holds `lock_job_state` (a second lock in this process would
// wait for itself).
Result<JobState> mutate_job_state_held(const std::filesystem::path& config_dir, std::string_view job_id,
                                       const JobMutation& mutation);

// Clears the worker fields (`pid`, its start mark, `ipcPort`, `ipcToken`, `pendingPermission`),
// sets `updatedAtMs`, replaces `job` with the written record, then appends `kind` with the pid
// the caller's copy had.
Status clear_job_worker(const std::filesystem::path& config_dir, JobState& job, std::string_view kind,
                        std::uint64_t now_ms);

// The stored worktree when it still exists.
std::optional<std::filesystem::path> resolved_job_cwd(const JobState& job);

// The working directory whose project folder holds the job's session transcript: the existing
// worktree (else `cwd`), unless only `cwd`'s folder has the transcript (a job resumed after its
// worktree went, or one whose session was started before the worktree). Never fails.
std::string job_session_cwd(const std::filesystem::path& config_dir, const JobState& job);

// Milliseconds since the Unix epoch; 0 for a clock before 1970.
std::uint64_t now_unix_ms();

}  // namespace tavik::background
