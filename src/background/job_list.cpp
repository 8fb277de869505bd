#include "background/job_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <mutex>

#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/worker_process.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"

namespace tavik::background {
namespace {

struct CachedState {
  off_t size = -1;
  struct timespec mtime {};
  ino_t inode = 0;
  JobState state;
};

std::mutex g_cache_mutex;
std::unordered_map<std::string, CachedState> g_cache;

// The record through the cache: a file whose inode, size and modification time are those of
// the cached read is not read again. Every write replaces the file (a new inode), so a change
// is never missed even within one clock tick.
Result<JobState> read_cached(const std::filesystem::path& config_dir, const std::string& job_id) {
  if (auto st = validate_job_id(job_id); !st) return std::move(st).error();
  const std::string path = job_state_path(config_dir, job_id).string();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    std::lock_guard lock(g_cache_mutex);
    auto it = g_cache.find(path);
    if (it != g_cache.end() && it->second.size == st.st_size && it->second.inode == st.st_ino &&
        it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
      return it->second.state;
    }
  }
  auto state = read_job_state(config_dir, job_id);
  if (state) {
    std::lock_guard lock(g_cache_mutex);
    g_cache[path] = CachedState{st.st_size, st.st_mtim, st.st_ino, *state};
  }
  return state;
}

// The listing runs every second in the supervisor and several times a second in the Agent View,
// so a folder it cannot load (the supervisor's own, a job still being created, a damaged record) is
// passed over at debug level: anything said louder on every pass grows daemon.log by a line a
// second while nothing happens. A damaged record is told where it is asked for by its id: reading
// that one job fails with the file's path and how to remove the job.
void note_unloadable_job(const std::string& job_id, const Error& error) {
  log::debug("tavik::background", "failed to load background job",
             {{"job_id", job_id}, {"error", error.debug_string()}});
}

}  // namespace

Status load_job_reconciled(const std::filesystem::path& config_dir, JobState& job) {
  if (job.status != JobStatus::Running && job.status != JobStatus::NeedsInput) return ok_status();
  if (!job.pid) return ok_status();
  const std::uint32_t pid = *job.pid;
  const auto ticks = job.pid_start_ticks;
  if (process_is_running(pid, ticks) != Liveness::NotRunning) return ok_status();
  bool applied = false;
  auto written = mutate_job_state(config_dir, job.job_id, [&](JobState s) -> Result<JobState> {
    if ((s.status == JobStatus::Running || s.status == JobStatus::NeedsInput) && s.pid == pid &&
        s.pid_start_ticks == ticks) {
      const std::uint64_t now = now_unix_ms();
      s.status = JobStatus::Failed;
      s.error = "process exited without updating job state";
      s.ipc_port.reset();
      s.ipc_token.reset();
      s.pending_permission.reset();
      s.completed_at_ms = now;
      s.updated_at_ms = now;
      applied = true;
    }
    return s;
  });
  if (!written) return std::move(written).error();
  if (!applied) return ok_status();
  job = std::move(written).value();
  return append_job_event(config_dir, job.job_id, "stale_pid_reconciled", json::Value{{"pid", pid}});
}

Result<JobState> read_job_reconciled(const std::filesystem::path& config_dir, std::string_view job_id) {
  auto job = read_job_state(config_dir, job_id);
  if (!job) return job;
  if (auto st = load_job_reconciled(config_dir, *job); !st) return std::move(st).error();
  return job;
}

Result<std::vector<JobState>> list_jobs(const std::filesystem::path& config_dir) {
  std::vector<JobState> jobs;
  const auto dir = jobs_dir(config_dir);
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return jobs;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return fs::io_error("read directory", dir, ec.value());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fs::io_error("read directory", dir, ec.value());
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string job_id = it->path().filename().string();
    auto state = read_cached(config_dir, job_id);
    if (!state) {
      note_unloadable_job(job_id, state.error());
      continue;
    }
    JobState job = std::move(state).value();
    if (job.sort_order == 0) job.sort_order = static_cast<std::int64_t>(job.created_at_ms);
    if (auto st = load_job_reconciled(config_dir, job); !st) return std::move(st).error();
    jobs.push_back(std::move(job));
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const JobState& a, const JobState& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.sort_order != b.sort_order) return a.sort_order > b.sort_order;
    return a.updated_at_ms > b.updated_at_ms;
  });
  return jobs;
}

Result<std::optional<JobState>> find_job_for_session(const std::filesystem::path& config_dir,
                                                     const std::string& session_id) {
  auto jobs = list_jobs(config_dir);
  if (!jobs) return std::move(jobs).error();
  std::optional<JobState> best;
  for (auto& j : *jobs) {
    if (j.session_id != session_id) continue;
    if (!best || j.updated_at_ms > best->updated_at_ms ||
        (j.updated_at_ms == best->updated_at_ms && j.created_at_ms >= best->created_at_ms)) {
      best = j;
    }
  }
  return best;
}

}  // namespace tavik::background
