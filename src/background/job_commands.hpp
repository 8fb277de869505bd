#pragma once
// What the front ends do to jobs: start one, print its output, reply, answer its permission
// question, stop, remove and respawn it (attaching is in job_attach.hpp).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

struct StartRequest {
  std::string prompt;
  std::vector<ImageAttachment> images;  // pasted with the prompt; the job's first run sends them
  std::filesystem::path cwd;
  RuntimeFields runtime;
  std::optional<std::string> name;
  std::optional<std::string> agent;
};

// Creates the queued job, makes sure a supervisor runs and appends `queued_for_supervisor`.
Result<JobState> start_background_job(const std::filesystem::path& config_dir, const StartRequest& request);

// `images` go with the reply when it waits in the job's record for the next run.
Status deliver_reply(const std::filesystem::path& config_dir, const std::string& job_id, const std::string& message,
                     std::vector<ImageAttachment> images = {});
// `option_index` counts from 0.
Status deliver_permission_answer(const std::filesystem::path& config_dir, const std::string& job_id,
                                 std::size_t option_index);

// Ends the job's worker when it still runs, whatever the job's status (a finished job keeps its
// status), and marks an unfinished job stopped. Events: `stopped` when the job became stopped,
// `stop_ignored_terminal` {status, workerEnded} for a finished job, none for one already
// stopped. Succeeds only once the worker is gone; a worker that outlives its kill is an error
// naming it.
Status stop_job(const std::filesystem::path& config_dir, JobState& job);
Status stop_job_by_id(const std::filesystem::path& config_dir, const std::string& job_id);
// Deletes a finished job with its worktree; the lines say what of the worktree was kept because
// removing it would have lost work (see remove_job_worktree).
Result<std::vector<std::string>> remove_job(const std::filesystem::path& config_dir, const std::string& job_id);
Result<JobState> respawn_job(const std::filesystem::path& config_dir, const std::string& job_id);
Result<std::vector<JobState>> respawn_all_jobs(const std::filesystem::path& config_dir);

}  // namespace tavik::background
