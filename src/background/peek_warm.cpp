/*
 * Takes a job that rests with a session but no live worker through a warm-up: requeue_job puts it
 * in the queue marked resume_only, and mark_job_warm_idle later brings it to Idle. Both state
 * writers repeat their test inside the mutate_job_state callback, where an Error return refuses
 * the change. A flag set in that callback then tells a refusal apart from a real failure of the
 * store.
 */
#include "background/peek_warm.hpp"

#include "background/detach.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "background/worker_process.hpp"

namespace tavik::background {

bool needs_peek_warm(const JobState& job) {
  if (!job.session_id) return false;
  if (job.status != JobStatus::Idle && job.status != JobStatus::Succeeded && job.status != JobStatus::Failed) {
    return false;
  }
  return !job.pid || process_is_running(*job.pid, job.pid_start_ticks) == Liveness::NotRunning;
}

JobState requeue_job(JobState job, std::uint64_t now_ms) {
  // Comes before the assignments below, so Queued and resume_only stand whatever this call sets.
  set_session_idle(job);
  job.status = JobStatus::Queued;
  job.resume_only = true;
  job.updated_at_ms = now_ms;
  return job;
}

Result<PeekWarm> warm_job_for_peek(const std::filesystem::path& config_dir, std::string_view job_id) {
  auto job = read_job_reconciled(config_dir, job_id);
  if (!job) return std::move(job).error();
  if (!needs_peek_warm(*job)) return PeekWarm::NotNeeded;
  // Starts true so that a failure before the callback runs is reported as an error, not as
  // NotNeeded.
  bool still_needed = true;
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    still_needed = needs_peek_warm(s);
    if (!still_needed) return Error("background job " + s.job_id + " no longer needs a warm-up");
    return requeue_job(std::move(s), now_unix_ms());
  });
  // Tested before `written`, because a refusal makes `written` an error as well.
  if (!still_needed) return PeekWarm::NotNeeded;
  if (!written) return std::move(written).error();
  // Recorded before a supervisor is started, so the log never shows the worker's warm-up ahead
  // of the request for it.
  if (auto st = append_job_event(config_dir, job_id, "peek_warm_queued", json::Value{{"resumed", true}}); !st) {
    return std::move(st).error();
  }
  if (auto st = ensure_supervisor_running(config_dir); !st) return std::move(st).error();
  return PeekWarm::Queued;
}

JobState warm_idle(JobState job, std::uint64_t now_ms) {
  job.resume_only = false;
  job.status = JobStatus::Idle;
  job.pending_prompt.reset();
  job.pending_prompt_images.clear();
  job.pending_permission.reset();
  // The summary text stays; without its time, apply_progress_summary lets the next line of a
  // running job replace it at once.
  job.summary_updated_at_ms.reset();
  job.completed_at_ms.reset();
  job.exit_code.reset();
  job.error.reset();
  job.updated_at_ms = now_ms;
  return job;
}

Result<bool> mark_job_warm_idle(const std::filesystem::path& config_dir, std::string_view job_id,
                                std::uint64_t now_ms) {
  bool still_warming = true;
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    // warm_idle clears resume_only, so a second call ends here with false.
    still_warming = s.resume_only && (s.status == JobStatus::Running || s.status == JobStatus::Queued);
    if (!still_warming) return Error("background job " + s.job_id + " is no longer warming");
    return warm_idle(std::move(s), now_ms);
  });
  if (!still_warming) return false;
  if (!written) return std::move(written).error();
  return true;
}

}  // namespace tavik::background
