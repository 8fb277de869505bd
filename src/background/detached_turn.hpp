#pragma once
// A running interactive session handed to the background: its turn goes on inside the terminal
// that detached it, and the job presents that turn to the Agent View, the job commands and the
// supervisor like a worker's run. The job records this process as its `pid` (with its start
// time), and has no IPC endpoint; nothing ever signals that pid, since it is never verified as a
// worker. These are the job-side steps; the interface calls them as the turn goes on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

// The job's turn runs detached inside a terminal interface (this one or another): its recorded
// process lives, has no endpoint, and is not a worker.
bool runs_in_terminal(const JobState& job);

struct RunningDetach {
  std::string session_id;
  std::filesystem::path cwd;
  RuntimeFields runtime;
  // The prompt and name of a job that has to be made.
  std::string prompt;
  std::optional<std::string> name;
  // A follow-up typed for the running turn: run in a worker once the turn has ended.
  std::optional<std::string> pending_prompt;
};

// Marks the session's newest job, a stopped one too (`session_detached_running` with `reused`),
// or a new one (`created`, then `session_detached_running` with `fresh`) as running in this process;
// `reply_queued_for_detached_turn` follows when a follow-up was given. A job of the session that
// is queued or running elsewhere is refused ("... is already active while status is ...").
Result<JobState> detach_running_session(const std::filesystem::path& config_dir, const RunningDetach& detach);

// The answer to the job's waiting question reached the turn: the question is cleared when it is
// the one answered, and a job needing input runs again with "permission answered for <label>;
// continuing". Appends `permission_answered_detached`.
Status record_detached_answer(const std::filesystem::path& config_dir, std::string_view job_id,
                              std::uint64_t query_id, std::string_view label);

// The turn ended. With a follow-up waiting the job is queued for a worker (no pid; a supervisor
// is made sure of; `detached_followup_queued`); else it is idle with `summary`
// (`detached_turn_completed`). A job the user stopped stays stopped.
Status complete_detached_turn(const std::filesystem::path& config_dir, std::string_view job_id,
                              const std::string& summary);

// The terminal that runs the turn takes it back into its own view (the user attached the job):
// the job is an attached session's job again, idle with no worker and no waiting question; the
// follow-up it held is returned for the terminal to run after the turn. Refused, changing nothing,
// when the job no longer points at `session_id` ("... no longer points at detached session ...")
// or its turn does not run in this process ("... is not an in-process detached session while
// status is ..."). Appends `detached_idle`.
struct TakenBackJob {
  JobState job;
  JobStatus was = JobStatus::Running;  // running, or needs_input while its question waited
  std::optional<std::string> follow_up;
  std::vector<ImageAttachment> follow_up_images;  // pasted with the prompts of `follow_up`
};
Result<TakenBackJob> take_back_detached_job(const std::filesystem::path& config_dir, std::string_view job_id,
                                            std::string_view session_id);

// The turn failed or was cancelled: failed with the error and its summary line, unless the user
// stopped the job; `detached_turn_failed` is appended either way.
Status fail_detached_turn(const std::filesystem::path& config_dir, std::string_view job_id, const std::string& error);

}  // namespace tavik::background
