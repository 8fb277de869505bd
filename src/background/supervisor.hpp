#pragma once
// The per-user supervisor: one process per configuration directory (it holds
// `daemon/supervisor.lock`), ticking about once a second. Each tick drops stale client leases,
// retires workers of finished jobs after an idle hour, starts one worker per queued job,
// refreshes the pull-request status of jobs while a front end holds a live lease, rewrites
// `daemon/roster.json` (its heartbeat) and answers whether to keep running: it stops on the
// first tick with no active job and no live lease. When its executable file gets a newer
// modification time it starts a fresh supervisor from it and leaves.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "background/job_state.hpp"
#include "background/worker_process.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

struct RosterJob {
  std::string job_id;
  std::optional<std::string> session_id;
  std::string cwd;
  JobStatus status = JobStatus::Queued;
  std::optional<std::uint32_t> pid;
  std::uint64_t updated_at_ms = 0;
};

struct Roster {
  std::uint32_t supervisor_pid = 0;
  std::uint64_t updated_at_ms = 0;
  std::vector<RosterJob> jobs;
};

std::filesystem::path daemon_dir(const std::filesystem::path& config_dir);
// Where the supervisor's own output goes: `daemon.log` in the configuration directory itself.
std::filesystem::path supervisor_log_path(const std::filesystem::path& config_dir);
Result<Roster> read_roster(const std::filesystem::path& config_dir);
Status write_roster(const std::filesystem::path& config_dir, const Roster& roster);

// `daemon/clients/agent-view-<pid>.json`: this process watches the jobs.
Result<std::string> write_client_lease(const std::filesystem::path& config_dir);

// Idle limit after which a finished job's worker is retired.
inline constexpr std::uint64_t kIdleLimitMs = 3'600'000;

// The job as the supervisor records a worker it has just started. A worker that already claimed
// the job (the same process) keeps the endpoint it recorded.
JobState mark_spawned(JobState job, const Spawned& spawned, std::uint64_t now);

// One pass; `now_ms` is the tick time. True: tick again.
Result<bool> supervisor_tick(const std::filesystem::path& config_dir, std::uint64_t now_ms);

// The body of `__background-supervisor`.
Status run_background_supervisor();

Status spawn_supervisor_process(const std::filesystem::path& config_dir);
// Whether the roster names a live supervisor that ticked within the last minute.
bool supervisor_is_running(const std::filesystem::path& config_dir);
// Jobs wait in the queue with no supervisor running to start their workers.
bool queued_jobs_stalled(const std::filesystem::path& config_dir);
// Starts a supervisor unless one is running.
Status ensure_supervisor_running(const std::filesystem::path& config_dir);
// Writes this process's lease and makes sure a supervisor runs; failures are ignored.
void ensure_supervisor_for_client();
// The same, at most once every 2000 ms in this process.
void refresh_agent_view_lease();

}  // namespace tavik::background
