#include "background/detach.hpp"

#include <unistd.h>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {
namespace {

JobState make_idle(JobState s, const IdleDetach& d) {
  s.session_id = d.session_id;
  s.cwd = text::to_valid_utf8(d.cwd.string());
  s.runtime = d.runtime;
  set_session_idle(s);
  return s;
}

}  // namespace

void set_session_idle(JobState& s) {
  s.status = JobStatus::Idle;
  s.pid.reset();
  s.pid_start_ticks.reset();
  s.ipc_port.reset();
  s.ipc_token.reset();
  s.pending_permission.reset();
  s.pending_prompt.reset();
  s.pending_prompt_images.clear();
  s.summary_updated_at_ms.reset();
  s.exit_code.reset();
  s.error.reset();
  s.completed_at_ms.reset();
  s.updated_at_ms = now_unix_ms();
}

std::string session_job_name(std::string_view session_id) {
  const std::size_t chars = text::scalar_count(session_id);
  return "session " + std::string(session_id.substr(text::scalar_offset(session_id, chars > 8 ? chars - 8 : 0)));
}

std::string session_job_prompt(std::string_view session_id) { return "Continue session " + std::string(session_id); }

JobState bind_attached_session(JobState job, std::string session_id, std::vector<ImageAttachment> images,
                               std::optional<std::string> agent_type, std::uint64_t now_ms) {
  job.session_id = std::move(session_id);
  job.prompt_images = std::move(images);
  job.agent_type = std::move(agent_type);
  job.status = JobStatus::Idle;
  job.updated_at_ms = now_ms;
  return job;
}

namespace {

// The attached job, while it still holds the session (stopped or not); else the session's newest
// job. A removed or damaged attached job is not where the session goes: it gets the job it would
// get unattached, so the conversation is never left without one.
Result<std::optional<JobState>> idle_detach_target(const std::filesystem::path& config_dir, const IdleDetach& detach) {
  if (detach.attached_job_id) {
    auto attached = read_job_state(config_dir, *detach.attached_job_id);
    if (attached && attached->session_id == detach.session_id)
      return std::optional<JobState>(std::move(attached).value());
  }
  return find_job_for_session(config_dir, detach.session_id);
}

}  // namespace

Result<JobState> background_idle_session(const std::filesystem::path& config_dir, const IdleDetach& detach) {
  auto existing = idle_detach_target(config_dir, detach);
  if (!existing) return std::move(existing).error();
  if (*existing) {
    const std::string id = (*existing)->job_id;
    auto written = mutate_job_state(config_dir, id, [&](JobState s) -> Result<JobState> {
      const bool busy_elsewhere = is_active(s.status) && (!s.pid || *s.pid != static_cast<std::uint32_t>(::getpid()));
      if (busy_elsewhere) {
        return Error("background job " + id + " is already active while status is " +
                     std::string(job_status_name(s.status)));
      }
      if (detach.prompt) s.prompt = *detach.prompt;
      if (detach.name && !text::trim(*detach.name).empty()) s.name = std::string(text::trim(*detach.name));
      return make_idle(std::move(s), detach);
    });
    if (!written) return written;
    // "reused" is the job table's name for a detach that takes up the session's existing job;
    // "resumed" belongs to the events that queue a job to run again.
    if (auto st = append_job_event(config_dir, id, "session_backgrounded_idle",
                                   json::Value{{"sessionId", detach.session_id}, {"reused", true}});
        !st) {
      return std::move(st).error();
    }
    return written;
  }
  auto written = create_job(config_dir, detach.prompt.value_or(session_job_prompt(detach.session_id)), detach.cwd,
                            detach.runtime, detach.name.value_or(session_job_name(detach.session_id)),
                            [&](JobState& s) { s = make_idle(std::move(s), detach); });
  if (!written) return written;
  if (auto st = append_job_event(config_dir, written->job_id, "session_adopted",
                                 json::Value{{"sessionId", detach.session_id}});
      !st) {
    return std::move(st).error();
  }
  return written;
}

void reset_job_to_queued(JobState& s, std::uint64_t now_ms) {
  s.status = JobStatus::Queued;
  s.resume_only = false;
  s.pid.reset();
  s.pid_start_ticks.reset();
  s.ipc_port.reset();
  s.ipc_token.reset();
  s.pending_permission.reset();
  s.completed_at_ms.reset();
  s.exit_code.reset();
  s.error.reset();
  s.updated_at_ms = now_ms;
}

Status queue_for_supervisor(const std::filesystem::path& config_dir, std::string_view job_id) {
  auto job = read_job_reconciled(config_dir, job_id);
  if (!job) return std::move(job).error();
  const auto running = [&](const JobState& s) {
    return s.status == JobStatus::Running || s.status == JobStatus::NeedsInput;
  };
  if (running(*job)) return Error("background job " + std::string(job_id) + " is already running");
  bool resumed = false;
  auto written = mutate_job_state(config_dir, job_id, [&](JobState s) -> Result<JobState> {
    // Checked again under the lock: a worker may have taken the job since it was read.
    if (running(s)) return Error("background job " + s.job_id + " is already running");
    resumed = s.session_id.has_value();
    reset_job_to_queued(s, now_unix_ms());
    return s;
  });
  if (!written) return std::move(written).error();
  if (auto st = ensure_supervisor_running(config_dir); !st) return st;
  return append_job_event(config_dir, job_id, "queued_for_supervisor", json::Value{{"resumed", resumed}});
}

}  // namespace tavik::background
