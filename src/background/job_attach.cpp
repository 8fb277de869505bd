#include "background/job_attach.hpp"

#include <unistd.h>

#include "background/detach.hpp"
#include "background/detached_turn.hpp"
#include "background/ipc.hpp"
#include "background/job_commands.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/worker_process.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {
namespace {

std::uint32_t self_pid() { return static_cast<std::uint32_t>(::getpid()); }

Error not_started(const std::string& job_id) {
  return Error("background job " + job_id + " has not started a session yet");
}

Error not_attachable(const JobState& job) {
  return Error("background job " + job.job_id + " is not attachable while status is " +
               std::string(job_status_name(job.status)));
}

bool runs_turn(JobStatus s) { return s == JobStatus::Running || s == JobStatus::NeedsInput; }

bool at_rest(JobStatus s) {
  return s == JobStatus::Idle || s == JobStatus::Succeeded || s == JobStatus::Failed || s == JobStatus::Stopped;
}

}  // namespace

Result<AttachTarget> build_attach_target(const std::filesystem::path& config_dir, const JobState& job) {
  if (!job.session_id) return not_started(job.job_id);
  AttachTarget target;
  target.session_cwd = job_session_cwd(config_dir, job);
  auto options = launch_options_from_runtime(job.runtime);
  if (!options) return std::move(options).error();
  target.options = std::move(options).value();
  target.options.resume_session_id = job.session_id;
  target.options.working_dir_text = target.session_cwd;
  // The job's session is judged by the rules of the folder the job was started in, attached or not.
  target.options.rules_dir_text = job.cwd;
  target.options.attached_job_id = job.job_id;
  target.session_id = *job.session_id;
  target.job_id = job.job_id;
  target.name = job.name;
  target.summary = job.summary;
  target.status = job.status;
  return target;
}

Result<AttachTarget> prepare_attach(const std::filesystem::path& config_dir, const std::string& job_id,
                                    const std::function<Status(const launch::LaunchOptions&)>& can_open) {
  if (auto st = validate_job_id(job_id); !st) return std::move(st).error();
  // Read as the job list shows it: a job whose worker died in its turn is a failed one. Stopping
  // it instead would record the crash as a stop ("stopped", as if the user had ended it), and the
  // same job would read failed or stopped depending on whether it was listed before the attach.
  auto job = read_job_reconciled(config_dir, job_id);
  if (!job) return std::move(job).error();
  if (!job->session_id) return not_started(job_id);
  // A queued job is about to be run by a worker: its waiting reply or follow-up would be left
  // unrun if the terminal took the session over now.
  if (job->status == JobStatus::Queued) return not_attachable(*job);
  // The session is still open in the terminal whose turn runs detached: it cannot open here too,
  // and stopping the job would end the turn the user is following there.
  if (runs_turn(job->status) && runs_in_terminal(*job) && *job->pid != self_pid()) {
    return Error("background job " + job_id + " is running in another terminal (pid " + std::to_string(*job->pid) +
                 "); attach once its turn has ended, or stop it first");
  }
  // Settings that do not read would fail the attach only after the job had been stopped.
  auto early = build_attach_target(config_dir, *job);
  if (!early) return std::move(early).error();
  if (can_open) {
    if (Status st = can_open(early->options); !st) return std::move(st).error();
  }
  if (runs_turn(job->status)) {
    const std::optional<std::uint32_t> pid = job->pid;
    const std::optional<std::uint64_t> ticks = job->pid_start_ticks;
    if (auto st = stop_job(config_dir, *job); !st) return std::move(st).error();
    // The session is opened only once the worker that wrote it has gone.
    if (pid && *pid != self_pid()) wait_for_exit(*pid, ticks);
    job = read_job_state(config_dir, job_id);
    if (!job) return std::move(job).error();
  }
  if (job->pid) {
    if (is_active(job->status)) return not_attachable(*job);
    if (job->ipc_port && job->ipc_token)
      (void)send_ipc_request(*job, *job->ipc_port, *job->ipc_token, IpcRequest::cancel());
    const std::uint32_t pid = *job->pid;
    // A detached session's terminal process, or a pid now used by something else, is never
    // signalled: only the job's own worker.
    if (pid != self_pid() && kill_verified_worker(pid, job->pid_start_ticks, job_id)) {
      wait_for_exit(pid, job->pid_start_ticks);
    }
    if (auto st = clear_job_worker(config_dir, *job, "attach_cleared_lingering_process", now_unix_ms()); !st)
      return std::move(st).error();
  }
  if (!at_rest(job->status)) return not_attachable(*job);
  return build_attach_target(config_dir, *job);
}

Status check_detached_session(const JobState& job, std::string_view session_id) {
  if (!job.session_id) return not_started(job.job_id);
  if (*job.session_id != session_id) {
    return Error("background job " + job.job_id + " no longer points at detached session " + std::string(session_id));
  }
  if (!runs_turn(job.status) || !job.pid || *job.pid != self_pid()) {
    return Error("background job " + job.job_id + " is not an in-process detached session while status is " +
                 std::string(job_status_name(job.status)));
  }
  return ok_status();
}

Result<AttachTarget> check_job_session(const std::filesystem::path& config_dir, const std::string& job_id,
                                       std::string_view session_id) {
  auto job = read_job_state(config_dir, job_id);
  if (!job) return std::move(job).error();
  if (auto st = check_detached_session(*job, session_id); !st) return std::move(st).error();
  return build_attach_target(config_dir, *job);
}

JobState apply_detached_idle(JobState job) {
  // The follow-up prompt and its images go too. A terminal taking back its own detached turn has
  // just been handed the follow-up to run there; a stopped worker's was the prompt its run had
  // already sent into the session (one it had not begun yet goes to the terminal, see
  // mark_detached_idle). Left in the record, either would run a second time once the job is
  // respawned or run again, and would name the job's last prompt in its summary.
  set_session_idle(job);
  return job;
}

namespace {

// Whether the job's newest reply came after its last run opened the session: a run that began
// with it records `session_started` after it. A log that names neither counts as begun, so nothing
// the session already holds is asked again.
bool reply_not_begun(const std::filesystem::path& config_dir, const std::string& job_id) {
  auto events = read_job_events(config_dir, job_id, 400);
  if (!events) return false;
  for (auto it = events->rbegin(); it != events->rend(); ++it) {
    if (it->kind == "session_started") return false;
    if (it->kind == "reply_received_ipc" || it->kind == "reply_queued") return true;
  }
  return false;
}

}  // namespace

Result<std::optional<WaitingReply>> mark_detached_idle(const std::filesystem::path& config_dir,
                                                       const std::string& job_id) {
  const bool waiting = reply_not_begun(config_dir, job_id);
  std::optional<WaitingReply> reply;
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    // The worker that was to run it is gone, and the session is open in the terminal now: left
    // to the record, the reply would be cleared with the follow-up and lost, though its sender
    // was told it was sent.
    if (waiting && s.pending_prompt && !text::trim(*s.pending_prompt).empty())
      reply = WaitingReply{*s.pending_prompt, s.pending_prompt_images};
    return apply_detached_idle(std::move(s));
  });
  if (!written) return std::move(written).error();
  if (auto st = append_job_event(config_dir, job_id, "detached_idle", json::Value::object()); !st)
    return std::move(st).error();
  return reply;
}

}  // namespace tavik::background
