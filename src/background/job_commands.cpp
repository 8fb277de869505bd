#include "background/job_commands.hpp"

#include <unistd.h>

#include "background/detach.hpp"
#include "background/detached_answers.hpp"
#include "background/detached_turn.hpp"
#include "background/dispatch_prompt.hpp"
#include "background/ipc.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "background/worker_process.hpp"
#include "config/agent_view.hpp"
#include "background/dispatch_prompt.hpp"
#include "background/job_worktree.hpp"
#include "platform/async/own_runtime.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {
namespace {

std::string status_text(JobStatus s) { return std::string(job_status_name(s)); }

// A job whose state file cannot be read no longer names its worker: the processes whose command
// line says they are this job's worker are ended. Returns whether one was.
bool end_worker_of_damaged_job(const std::string& job_id) {
  bool ended = false;
  for (const std::uint32_t pid : find_job_workers(job_id)) {
    const auto ticks = process_start_ticks(pid);
    if (!kill_verified_worker(pid, ticks, job_id)) continue;
    wait_for_exit(pid, ticks);
    ended = true;
  }
  return ended;
}

void forget_in_roster(const std::filesystem::path& config_dir, const std::string& job_id) {
  auto roster = read_roster(config_dir);
  if (!roster) return;
  std::erase_if(roster->jobs, [&](const RosterJob& r) { return r.job_id == job_id; });
  roster->updated_at_ms = now_unix_ms();
  (void)write_roster(config_dir, *roster);
}

Status remove_job_dir(const std::filesystem::path& config_dir, const std::string& job_id) {
  std::error_code ec;
  std::filesystem::remove_all(job_dir(config_dir, job_id), ec);
  if (ec) {
    return fs::io_error("remove", job_dir(config_dir, job_id), ec.value())
        .context("failed to remove background job " + job_id);
  }
  forget_in_roster(config_dir, job_id);
  return ok_status();
}

// A worker that outlives the kill and the grace goes on with the job (a turn, its files). Saying
// "stopped" would call it stopped and leave nothing to end it by later: the stop fails, naming it.
Error outlived_kill(const std::string& job_id, std::uint32_t pid) {
  return Error("background job " + job_id + " was not stopped: its worker (pid " + std::to_string(pid) +
               ") still runs after being killed; run `tavik stop " + job_id + "` again, or end that process yourself");
}

}  // namespace

Result<JobState> start_background_job(const std::filesystem::path& config_dir, const StartRequest& request) {
  std::optional<std::string> agent;
  if (request.agent && !text::trim(*request.agent).empty()) agent = std::string(text::trim(*request.agent));
  // The agent type's own settings fill what the request leaves open.
  RuntimeFields runtime = request.runtime;
  std::optional<json::Value> applied;
  if (agent) applied = apply_agent_runtime_defaults(runtime, request.cwd, config_dir, *agent);
  auto mode = parse_permission_mode(runtime.permission_mode);
  if (!mode) return std::move(mode).error();
  if (*mode) {
    if (auto st = config::ensure_background_mode_accepted(**mode); !st) return std::move(st).error();
  }
  auto job = create_job(config_dir, request.prompt, request.cwd, runtime, request.name,
                        [&](JobState& s) { attach_images_and_agent_type(s, request.images, agent); });
  if (!job) return job;
  if (applied) {
    if (auto st = append_job_event(config_dir, job->job_id, "agent_runtime_applied",
                                   json::Value{{"agentType", *agent}, {"applied", *applied}});
        !st) {
      return std::move(st).error();
    }
  }
  if (auto st = ensure_supervisor_running(config_dir); !st) return std::move(st).error();
  if (auto st = append_job_event(config_dir, job->job_id, "queued_for_supervisor", json::Value::object()); !st) {
    return std::move(st).error();
  }
  return job;
}

Status deliver_reply(const std::filesystem::path& config_dir, const std::string& job_id, const std::string& message,
                     std::vector<ImageAttachment> images) {
  const std::string reply(text::trim(message));
  if (reply.empty()) return Error("background reply is empty");
  auto job = read_job_reconciled(config_dir, job_id);
  if (!job) return std::move(job).error();
  const JobStatus s = job->status;
  if (s == JobStatus::NeedsInput) {
    return Error("background job " + job_id +
                 " is waiting for permission; use `tavik permit` or a numbered Agent View answer");
  }
  // A running worker's endpoint takes text only; a reply with images waits in the record instead.
  if (job->ipc_port && images.empty()) {
    if (!job->ipc_token) return Error("background job " + job_id + " has a live IPC endpoint without a token");
    auto sent = send_ipc_request(*job, *job->ipc_port, *job->ipc_token, IpcRequest::reply(reply));
    if (sent) return append_job_event(config_dir, job_id, "reply_sent_ipc", json::Value::object());
    if (s == JobStatus::Running) {
      return Error("failed to send IPC reply to running background job " + job_id + ": " + sent.error().message());
    }
  }
  if (s == JobStatus::Queued || s == JobStatus::Running) {
    return Error("background job " + job_id + " cannot receive a queued reply while status is " + status_text(s));
  }
  if (!job->session_id) return Error("background job " + job_id + " has no session to reply to yet");
  auto written = mutate_job_state(config_dir, job_id, [&](JobState j) -> Result<JobState> {
    j.pending_prompt = reply;
    j.pending_prompt_images = std::move(images);
    j.summary_updated_at_ms.reset();
    reset_job_to_queued(j, now_unix_ms());
    return j;
  });
  if (!written) return std::move(written).error();
  if (auto st = ensure_supervisor_running(config_dir); !st) return st;
  return append_job_event(config_dir, job_id, "reply_queued", json::Value{{"resumed", true}});
}

Status hand_prompts_to_detached_turn(const std::filesystem::path& config_dir, const std::string& job_id,
                                     const std::string& prompts, std::vector<ImageAttachment> images) {
  const std::string text(text::trim(prompts));
  if (text.empty()) return ok_status();
  bool handed = false;
  auto queued = mutate_job_state(config_dir, job_id, [&](JobState j) -> Result<JobState> {
    if (j.status != JobStatus::Running || !runs_in_terminal(j)) return j;
    j.pending_prompt = j.pending_prompt ? *j.pending_prompt + "\n\n" + text : text;
    for (auto& image : images) j.pending_prompt_images.push_back(std::move(image));
    j.updated_at_ms = now_unix_ms();
    handed = true;
    return j;
  });
  if (!queued) return std::move(queued).error();
  // The turn has already ended here: the prompts go to the job as a reply.
  if (!handed) return deliver_reply(config_dir, job_id, text, std::move(images));
  return append_job_event(config_dir, job_id, "reply_queued_for_detached_turn", json::Value::object());
}

Status deliver_permission_answer(const std::filesystem::path& config_dir, const std::string& job_id,
                                 std::size_t option_index) {
  auto first = read_job_state(config_dir, job_id);
  if (!first) return std::move(first).error();
  if (!first->pending_permission) return Error("background job " + job_id + " has no pending permission query");
  const auto& pending = *first->pending_permission;
  if (option_index >= pending.options.size()) {
    return Error("permission query " + std::to_string(pending.query_id) + " has no option " +
                 std::to_string(option_index + 1));
  }
  const std::string option_id = pending.options[option_index].option_id;
  const std::uint64_t q = pending.query_id;
  auto job = read_job_reconciled(config_dir, job_id);
  if (!job) return std::move(job).error();
  if (job->status != JobStatus::NeedsInput) {
    return Error("background job " + job_id + " is not waiting for input while status is " + status_text(job->status));
  }
  if (!job->pending_permission) return Error("background job " + job_id + " has no pending permission query");
  if (job->pending_permission->query_id != q) {
    return Error("permission query " + std::to_string(q) + " is not pending for background job " + job_id);
  }
  if (!job->ipc_port) {
    // Without a worker the question can only be one a detached session of this very process waits
    // on; a question asked in another terminal is not in this process's table.
    if (!send_detached_answer(job_id, q, option_id)) {
      return Error("background job " + job_id + " has no live IPC endpoint");
    }
    return append_job_event(config_dir, job_id, "permission_answer_sent", json::Value{{"queryId", q}});
  }
  if (!job->ipc_token) return Error("background job has a live IPC endpoint without a token");
  if (auto st = send_ipc_request(*job, *job->ipc_port, *job->ipc_token, IpcRequest::answer(q, option_id)); !st) return st;
  return append_job_event(config_dir, job_id, "permission_answer_sent", json::Value{{"queryId", q}});
}

Status stop_job(const std::filesystem::path& config_dir, JobState& job) {
  const auto pid = job.pid;
  const auto ticks = job.pid_start_ticks;
  const bool self = pid && *pid == static_cast<std::uint32_t>(::getpid());
  // A finished job's worker may still run (kept for the job's next reply, or failing to end):
  // it is ended whatever the status says. Only the job's own worker, verified by its start time
  // and command line, is ever signalled, so a reused pid is left alone.
  const bool worker_runs = pid && !self && is_verified_worker(*pid, ticks, job.job_id);
  const bool finished = job.status == JobStatus::Succeeded || job.status == JobStatus::Failed;
  // A stopped job is left alone unless its own worker still runs. That is a stop that could not
  // end it (the worker outlived the kill and the grace, and the stop failed naming it): the job
  // is recorded stopped with that pid, and a second stop that did nothing would leave the worker
  // running the job's turn and changing its files after the user stopped it, with nothing left
  // that could end it. So the worker is ended, and the job and its events stay as they were.
  if (!worker_runs && job.status == JobStatus::Stopped) return ok_status();
  // A finished job's stop changes nothing in its record: it keeps its outcome and names its
  // worker as it did, and only `stop_ignored_terminal` is said. Its worker, kept for the job's
  // next reply, is still ended, and "stopped" is said only once it has gone; the supervisor's pass
  // then finds the named process gone and forgets it, as it does for any worker that exits.
  if (finished) {
    if (worker_runs && kill_verified_worker(*pid, ticks, job.job_id)) {
      wait_for_exit(*pid, ticks);
      if (is_verified_worker(*pid, ticks, job.job_id)) {
        return outlived_kill(job.job_id, *pid);
      }
    }
    return append_job_event(config_dir, job.job_id, "stop_ignored_terminal", json::Value{{"status", status_text(job.status)}});
  }
  const bool turn_runs = job.status == JobStatus::Running || job.status == JobStatus::NeedsInput;
  if (turn_runs) {
    if (job.ipc_port && job.ipc_token) {
      (void)send_ipc_request(job, *job.ipc_port, *job.ipc_token, IpcRequest::cancel());
    } else {
      // A turn this process runs detached has no endpoint: its waiting questions are let go here,
      // which the turn reads as cancelled.
      forget_detached_answers(job.job_id);
    }
  }
  // A queued or idle job's worker reads the stop from the job and ends itself.
  const bool signalled = worker_runs && (turn_runs || job.status == JobStatus::Stopped) &&
                         kill_verified_worker(*pid, ticks, job.job_id);
  const std::uint64_t now = now_unix_ms();
  const bool already_stopped = job.status == JobStatus::Stopped;
  // A job that finished or was stopped since the copy was read keeps its status, times and
  // error: stopping ends its worker, not its outcome. The stored pid is kept, not the one read before the kill: a worker started for
  // the job in between (a reply or respawn queued it again) would have its pid replaced by the old
  // one, the record would name a process that is gone, and the clearing below would then forget
  // the job's live worker, leaving nothing that could end it.
  auto apply_stop = [&](JobState s) -> Result<JobState> {
    if (is_finished(s.status)) return s;
    s.status = JobStatus::Stopped;
    s.updated_at_ms = now;
    s.completed_at_ms = now;
    s.ipc_port.reset();
    s.ipc_token.reset();
    s.pending_permission.reset();
    return s;
  };
  auto written = mutate_job_state(config_dir, job.job_id, apply_stop);
  if (!written) return std::move(written).error();
  job = std::move(written).value();
  if (pid) {
    if (worker_runs) wait_for_exit(*pid, ticks);
    // A worker that outlives the kill and the grace goes on running the job's turn and changing
    // its files. Reporting "stopped" and forgetting its pid would call a live worker stopped and
    // leave nothing to end it by later: the stop fails, naming the process, and the pid stays
    // so that the next stop can end it.
    if (signalled && is_verified_worker(*pid, ticks, job.job_id)) {
      return outlived_kill(job.job_id, *pid);
    }
    // A stopped job forgets the process once the grace is over, gone or not: a worker left to end
    // by itself reads the stop from the job. A job that finished meanwhile forgets its worker only
    // once that has gone.
    auto cleared = mutate_job_state(config_dir, job.job_id, [&](JobState s) -> Result<JobState> {
      const bool forget =
          s.status == JobStatus::Stopped ||
          (is_finished(s.status) && process_is_running(*pid, s.pid_start_ticks) != Liveness::Running);
      if (forget && s.pid == pid) {
        s.pid.reset();
        s.pid_start_ticks.reset();
        s.ipc_port.reset();
        s.ipc_token.reset();
        s.updated_at_ms = now_unix_ms();
      }
      return s;
    });
    if (cleared) job = std::move(cleared).value();
  }
  // Only a stop that made the job stopped is a `stopped` event; a job that finished meanwhile
  // says its stop was ignored, and one already stopped says nothing again.
  if (job.status == JobStatus::Succeeded || job.status == JobStatus::Failed) {
    return append_job_event(config_dir, job.job_id, "stop_ignored_terminal",
                            json::Value{{"status", status_text(job.status)}});
  }
  if (already_stopped) return ok_status();
  return append_job_event(config_dir, job.job_id, "stopped", json::Value{{"selfPid", self}});
}

Status stop_job_by_id(const std::filesystem::path& config_dir, const std::string& job_id) {
  if (auto st = validate_job_id(job_id); !st) return st;
  if (job_state_damaged(config_dir, job_id)) {
    // Its worker would otherwise run on with nothing able to stop it, so it is ended all the same;
    // but the job cannot be recorded as stopped, and saying "stopped" would pass a record that
    // cannot be read for a job that is done with: the read error is the answer.
    const bool ended = end_worker_of_damaged_job(job_id);
    (void)append_job_event(config_dir, job_id, "stopped_damaged_state", json::Value{{"workerEnded", ended}});
    auto unreadable = read_job_state(config_dir, job_id);
    if (!unreadable) return std::move(unreadable).error();
  }
  // Read as it is stored, not reconciled: a running job whose worker has died is still the user's
  // to stop. Reconciling first would record it failed, and the stop would then be ignored as that
  // of a finished job while the user is told "stopped".
  auto job = read_job_state(config_dir, job_id);
  if (!job) return std::move(job).error();
  return stop_job(config_dir, *job);
}

Result<std::vector<std::string>> remove_job(const std::filesystem::path& config_dir, const std::string& job_id) {
  if (auto st = validate_job_id(job_id); !st) return std::move(st).error();
  // A damaged job can always be removed: nothing in its state can be trusted to name a worktree,
  // so any worktree it had is left where it is, and said so.
  if (job_state_damaged(config_dir, job_id)) {
    (void)end_worker_of_damaged_job(job_id);
    if (auto st = remove_job_dir(config_dir, job_id); !st) return std::move(st).error();
    return std::vector<std::string>{
        "its state could not be read, so a worktree it may have had was left in place (`git worktree list` shows it)"};
  }
  auto job = read_job_reconciled(config_dir, job_id);
  if (!job) return std::move(job).error();
  if (!is_finished(job->status)) {
    return Error("background job " + job_id + " is still active; stop it before removing metadata");
  }
  auto kept = async::run_on_own_runtime(remove_job_worktree(config_dir, *job));
  if (!kept) return std::move(kept).error();
  if (auto st = remove_job_dir(config_dir, job_id); !st) return std::move(st).error();
  return kept;
}

Result<JobState> respawn_job(const std::filesystem::path& config_dir, const std::string& job_id) {
  auto job = read_job_reconciled(config_dir, job_id);
  if (!job) return job;
  if (!is_finished(job->status)) return Error("background job " + job_id + " is still active; stop it before respawning");
  auto fresh = clone_job_for_respawn(config_dir, *job);
  if (!fresh) return fresh;
  if (auto st = ensure_supervisor_running(config_dir); !st) return std::move(st).error();
  if (auto st = append_job_event(config_dir, fresh->job_id, "queued_for_supervisor", json::Value::object()); !st) return std::move(st).error();
  if (auto st = append_job_event(config_dir, job_id, "respawned", json::Value{{"newJobId", fresh->job_id}}); !st) return std::move(st).error();
  if (auto st = append_job_event(config_dir, fresh->job_id, "respawn_of", json::Value{{"sourceJobId", job_id}}); !st) return std::move(st).error();
  return fresh;
}

Result<std::vector<JobState>> respawn_all_jobs(const std::filesystem::path& config_dir) {
  auto jobs = list_jobs(config_dir);
  if (!jobs) return std::move(jobs).error();
  std::vector<JobState> out;
  for (const auto& job : *jobs) {
    if (!is_finished(job.status)) continue;
    auto fresh = clone_job_for_respawn(config_dir, job);
    if (!fresh) return std::move(fresh).error();
    if (auto st = append_job_event(config_dir, job.job_id, "respawned", json::Value{{"newJobId", fresh->job_id}, {"all", true}}); !st) return std::move(st).error();
    if (auto st = append_job_event(config_dir, fresh->job_id, "respawn_of", json::Value{{"sourceJobId", job.job_id}, {"all", true}}); !st) return std::move(st).error();
    out.push_back(std::move(fresh).value());
  }
  if (!out.empty()) {
    if (auto st = ensure_supervisor_running(config_dir); !st) return std::move(st).error();
    for (const auto& j : out) {
      if (auto st = append_job_event(config_dir, j.job_id, "queued_for_supervisor", json::Value::object()); !st) return std::move(st).error();
    }
  }
  return out;
}

}  // namespace tavik::background
