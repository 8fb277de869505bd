#pragma once
// Handing an idle interactive session to the background: the session becomes (or stays) a job
// that is idle with the session bound to it, so a reply later continues it in a worker and
// `tavik attach` opens it again in a terminal.

#include <filesystem>
#include <optional>
#include <string>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

struct IdleDetach {
  std::string session_id;
  std::filesystem::path cwd;
  RuntimeFields runtime;
  // The job's prompt when it has to be made (what the session was about); a short or blank text
  // gives a generic one.
  std::string prompt;
};

// Reuses the session's newest job (`session_backgrounded_idle`) or makes one (`session_adopted`).
// A job of the session that is queued or running elsewhere is refused.
Result<JobState> background_idle_session(const std::filesystem::path& config_dir, const IdleDetach& detach);

}  // namespace tavik::background
