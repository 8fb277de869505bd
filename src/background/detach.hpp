#pragma once
// Handing an idle interactive session to the background: the session becomes (or stays) a job
// that is idle with the session bound to it, so a reply later continues it in a worker and
// `tavik attach` opens it again in a terminal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

// What a job made from a session that was handed over with no text of its own is called, and the
// prompt it continues the session with: "session <last 8 characters of the id>" and
// "Continue session <id>".
std::string session_job_name(std::string_view session_id);
std::string session_job_prompt(std::string_view session_id);

// The job holds its session idle, as the session's own: no worker, no waiting question or
// follow-up, no outcome of an earlier run.
void set_session_idle(JobState& s);

struct IdleDetach {
  std::string session_id;
  std::filesystem::path cwd;
  RuntimeFields runtime;
  // Replace the job's own when given; a job that has to be made without them takes the session's
  // name and prompt.
  std::optional<std::string> prompt;
  std::optional<std::string> name;
  // The job this terminal was opened on by attaching it: the session goes back to that job, not
  // to whichever job of the session is newest.
  std::optional<std::string> attached_job_id;
};

// A job just made for a fresh session that this interface runs itself: bound to the session, with
// the prompt's images and the agent type, and idle, so no worker takes it while the interface has it.
JobState bind_attached_session(JobState job, std::string session_id, std::vector<ImageAttachment> images,
                               std::optional<std::string> agent_type, std::uint64_t now_ms);

// Reuses the attached job while it still holds the session, else the session's newest job
// (`session_backgrounded_idle`), or makes one (`session_adopted`). A job of the session that is
// queued or running elsewhere is refused.
Result<JobState> background_idle_session(const std::filesystem::path& config_dir, const IdleDetach& detach);

// The job back in the supervisor's queue to run its prompt (or waiting follow-up): no worker, no
// waiting question, no outcome of an earlier run. Prompt and follow-up stay.
void reset_job_to_queued(JobState& s, std::uint64_t now_ms);

// Hands a job that rests with its session back to the supervisor to run its prompt (the
// follow-up given when the session was handed over): queued, no worker, no outcome of an earlier
// run; appends `queued_for_supervisor` with `resumed` when the job has a session. A job that runs
// or waits for an answer is refused ("background job <id> is already running").
Status queue_for_supervisor(const std::filesystem::path& config_dir, std::string_view job_id);

}  // namespace tavik::background
