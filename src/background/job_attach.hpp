#pragma once
// The job's side of attaching: a terminal opens a job's session to go on with it there, from
// `tavik attach` or from the Agent View. Before the terminal opens the session nothing else may
// still run it: a worker that runs the job is stopped (the job is then `stopped`), one that
// lingers after the job ended is ended. Once the terminal has the session open the job is marked
// idle, as the session of that terminal. A turn detached from this very terminal is checked
// instead, and comes back to the front without being stopped.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "launch/launch_options.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

// What a terminal needs to open a job's session.
struct AttachTarget {
  // The job's stored launch settings, resuming its session in `session_cwd`, attached to the job.
  launch::LaunchOptions options;
  // The directory under whose project the session's transcript lies (see job_session_cwd).
  std::string session_cwd;
  std::string session_id;
  std::string job_id;
  std::string name;
  std::optional<std::string> summary;
  JobStatus status = JobStatus::Idle;
};

// Fails with "... has not started a session yet", or with the error of the stored settings (an
// unknown mode or effort name).
Result<AttachTarget> build_attach_target(const std::filesystem::path& config_dir, const JobState& job);

// Makes the job attachable and returns its target. A running or waiting job is stopped first
// (`stopped`); a worker left over after that, or after the job ended, is asked to cancel, ended
// when it is verified as the job's worker, and its fields cleared
// (`attach_cleared_lingering_process`). Refused, changing nothing: a job without a session, a
// queued one (its waiting reply would go unrun), and one whose turn runs detached in another
// terminal (the session is open there), and one whose stored settings do not read. `can_open`,
// when given, is asked after those refusals with the settings the session would open with, and
// before anything is done to the job: a caller whose interface could not start refuses there too.
Result<AttachTarget> prepare_attach(const std::filesystem::path& config_dir, const std::string& job_id,
                                    const std::function<Status(const launch::LaunchOptions&)>& can_open = {});

// Why `job` is not the detached turn of `session_id` that this process still runs ("... has not
// started a session yet", "... no longer points at detached session ...", "... is not an
// in-process detached session while status is ..."); ok when it is.
Status check_detached_session(const JobState& job, std::string_view session_id);

// The target of a job whose turn this process runs detached for `session_id`, with the job left
// as it is; refused as check_detached_session says.
Result<AttachTarget> check_job_session(const std::filesystem::path& config_dir, const std::string& job_id,
                                       std::string_view session_id);

// The job is an attached session's: idle, no worker, no waiting question or follow-up, no outcome
// of an earlier run.
JobState apply_detached_idle(JobState job);

// A reply the job held that no run of it had begun when the terminal took the session.
struct WaitingReply {
  std::string text;
  std::vector<ImageAttachment> images;
};

// Once the terminal has opened the session of a job that was not its own detached turn: the job
// changes as apply_detached_idle says and `detached_idle` is appended. A reply stored after the
// job's last run opened the session (sent over the worker's endpoint, or queued in the record,
// just before the attach stopped that worker) never reached the session: it is given back, for
// the terminal to run as its next prompt.
Result<std::optional<WaitingReply>> mark_detached_idle(const std::filesystem::path& config_dir,
                                                       const std::string& job_id);

}  // namespace tavik::background
