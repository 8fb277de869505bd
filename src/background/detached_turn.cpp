#include "background/detached_turn.hpp"

#include <unistd.h>

#include "background/detach.hpp"
#include "background/detached_answers.hpp"
#include "background/job_attach.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "background/worker_process.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {
namespace {

std::uint32_t self_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool runs_here(const JobState& s) { return s.pid && *s.pid == self_pid(); }

void clear_worker_fields(JobState& s) {
  s.pid.reset();
  s.pid_start_ticks.reset();
  s.ipc_port.reset();
  s.ipc_token.reset();
}

JobState make_running_here(JobState s, const RunningDetach& d, std::uint64_t now) {
  s.session_id = d.session_id;
  s.status = JobStatus::Running;
  s.pid = self_pid();
  s.pid_start_ticks = process_start_ticks(self_pid());
  s.ipc_port.reset();
  s.ipc_token.reset();
  s.pending_permission.reset();
  s.pending_prompt = d.pending_prompt;
  s.pending_prompt_images.clear();
  s.exit_code.reset();
  s.error.reset();
  s.completed_at_ms.reset();
  if (!s.started_at_ms) s.started_at_ms = now;
  s.summary = "running detached from interactive session";
  s.summary_updated_at_ms.reset();
  s.updated_at_ms = now;
  return s;
}

// The session's own job takes the turn; a job of another session, or one a worker still runs, is
// not taken over.
Result<JobState> adopt_running_session(const std::filesystem::path& config_dir, const std::string& id,
                                       const RunningDetach& detach) {
  return mutate_job_state(config_dir, id, [&](JobState s) -> Result<JobState> {
    if (s.session_id != detach.session_id) {
      return Error("background job " + id + " does not belong to session " + detach.session_id);
    }
    if (is_active(s.status) && !runs_here(s)) {
      return Error("background job " + id + " is already active while status is " +
                   std::string(job_status_name(s.status)));
    }
    s.prompt = detach.prompt;
    s.cwd = text::to_valid_utf8(detach.cwd.string());
    s.runtime = detach.runtime;
    if (detach.name && !text::trim(*detach.name).empty()) s.name = std::string(text::trim(*detach.name));
    return make_running_here(std::move(s), detach, now_unix_ms());
  });
}

}  // namespace

bool runs_in_terminal(const JobState& job) {
  if (!job.pid || job.ipc_port) return false;
  if (process_is_running(*job.pid, job.pid_start_ticks) != Liveness::Running) return false;
  return !is_verified_worker(*job.pid, job.pid_start_ticks, job.job_id);
}

Result<JobState> detach_running_session(const std::filesystem::path& config_dir, const RunningDetach& detach) {
  auto existing = find_job_for_session(config_dir, detach.session_id);
  if (!existing) return std::move(existing).error();
  const bool reused = existing->has_value();
  auto written = reused ? adopt_running_session(config_dir, (*existing)->job_id, detach)
                        : create_job(config_dir, detach.prompt, detach.cwd, detach.runtime, detach.name,
                                     [&](JobState& s) { s = make_running_here(std::move(s), detach, now_unix_ms()); });
  if (!written) return written;
  const std::string id = written->job_id;
  json::Value data{{"sessionId", detach.session_id}, {"pid", self_pid()}};
  if (reused) {
    // As the idle detach says it: "reused" marks a detach that takes up the session's own job.
    data["reused"] = true;
    data["hasPendingPrompt"] = detach.pending_prompt.has_value();
  } else {
    data["fresh"] = true;
  }
  if (auto st = append_job_event(config_dir, id, "session_detached_running", data); !st) return std::move(st).error();
  if (detach.pending_prompt) {
    if (auto st = append_job_event(config_dir, id, "reply_queued_for_detached_turn", json::Value::object()); !st)
      return std::move(st).error();
  }
  return written;
}

Status record_detached_answer(const std::filesystem::path& config_dir, std::string_view job_id,
                              std::uint64_t query_id, std::string_view label) {
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    if (s.pending_permission && s.pending_permission->query_id == query_id) s.pending_permission.reset();
    if (s.status == JobStatus::NeedsInput) {
      s.status = JobStatus::Running;
      s.summary = "permission answered for " + std::string(label) + "; continuing";
      s.summary_updated_at_ms.reset();
      s.updated_at_ms = now_unix_ms();
    }
    return s;
  });
  if (!written) return std::move(written).error();
  return append_job_event(config_dir, job_id, "permission_answered_detached", json::Value{{"queryId", query_id}});
}

Status complete_detached_turn(const std::filesystem::path& config_dir, std::string_view job_id,
                              const std::string& summary) {
  bool follow_up = false;
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    // A job the user stopped is left as the stop wrote it when its turn then completes, as it is
    // when the turn fails: making it idle or queued would undo the stop, and a queued one would
    // even be started again by the supervisor.
    if (s.status == JobStatus::Stopped) return s;
    s.pending_permission.reset();
    s.updated_at_ms = now_unix_ms();
    follow_up = s.pending_prompt.has_value();
    if (follow_up) {
      s.status = JobStatus::Queued;
      // The follow-up is a turn to run, not a warm-up: a record still marked warm-only (a peek
      // warm-up the user stopped before a worker took it, then the session detached here) would
      // have the worker only open the session and drop the waiting prompt with the warm-up.
      s.resume_only = false;
      clear_worker_fields(s);
      s.summary = "queued follow-up after detached turn";
    } else {
      s.status = JobStatus::Idle;
      s.summary = summary;
    }
    s.summary_updated_at_ms.reset();
    s.exit_code = 0;
    s.completed_at_ms.reset();
    return s;
  });
  // The turn's questions go with it even when its end could not be written: the record then
  // still shows the question it last asked, and an entry kept for it would take the Agent View's
  // answer as delivered to a turn that is gone; without the entry the answer is refused.
  forget_detached_answers(job_id);
  if (!written) return std::move(written).error();
  if (follow_up) {
    if (auto st = ensure_supervisor_running(config_dir); !st) return st;
    return append_job_event(config_dir, job_id, "detached_followup_queued", json::Value::object());
  }
  return append_job_event(config_dir, job_id, "detached_turn_completed", json::Value::object());
}

Result<TakenBackJob> take_back_detached_job(const std::filesystem::path& config_dir, std::string_view job_id,
                                            std::string_view session_id) {
  std::optional<std::string> follow_up;
  std::vector<ImageAttachment> follow_up_images;
  JobStatus was = JobStatus::Running;
  // Checked again under the lock: the turn may have ended, or the job been stopped, since the
  // attach looked at it.
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    if (auto st = check_detached_session(s, session_id); !st) return std::move(st).error();
    was = s.status;
    follow_up = std::move(s.pending_prompt);
    follow_up_images = std::move(s.pending_prompt_images);
    return apply_detached_idle(std::move(s));
  });
  if (!written) return std::move(written).error();
  forget_detached_answers(job_id);
  // The record is what the job's readers go by; an event that could not be added does not undo it.
  (void)append_job_event(config_dir, job_id, "detached_idle", json::Value::object());
  return TakenBackJob{std::move(written).value(), was, std::move(follow_up), std::move(follow_up_images)};
}

Status fail_detached_turn(const std::filesystem::path& config_dir, std::string_view job_id, const std::string& error) {
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    // A job the user stopped is left as the stop wrote it: the stop already let its question go
    // and forgot its process.
    if (s.status == JobStatus::Stopped) return s;
    clear_worker_fields(s);
    s.pending_permission.reset();
    s.updated_at_ms = now_unix_ms();
    s.status = JobStatus::Failed;
    s.error = error;
    s.summary = failure_summary_line(error);
    s.summary_updated_at_ms.reset();
    s.exit_code = 1;
    s.completed_at_ms = s.updated_at_ms;
    return s;
  });
  // Gone whether or not the failure got written, as when the turn completes.
  forget_detached_answers(job_id);
  if (!written) return std::move(written).error();
  return append_job_event(config_dir, job_id, "detached_turn_failed", json::Value{{"error", error}});
}

}  // namespace tavik::background
