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
// The prompts queued in the terminal whose turn was just detached become that turn's follow-up
// (`reply_queued_for_detached_turn`), which a worker runs once the turn has ended; a turn already
// over takes them as a reply.
Status hand_prompts_to_detached_turn(const std::filesystem::path& config_dir, const std::string& job_id,
                                     const std::string& prompts, std::vector<ImageAttachment> images = {});
// `option_index` counts from 0.
Status deliver_permission_answer(const std::filesystem::path& config_dir, const std::string& job_id,
                                 std::size_t option_index);

// Marks an unfinished job stopped and ends its worker when a turn runs; a finished job keeps its
// status but a worker of it that still runs is ended; a queued or idle job's worker ends itself.
// Events: `stopped` {selfPid} when the job became stopped, `stop_ignored_terminal` {status} for
// a finished job, none for one already stopped. A killed worker that outlives its kill is an
// error naming it.
Status stop_job(const std::filesystem::path& config_dir, JobState& job);
Status stop_job_by_id(const std::filesystem::path& config_dir, const std::string& job_id);
// Deletes a finished job with its worktree; the lines say what of the worktree was kept because
// removing it would have lost work (see remove_job_worktree).
Result<std::vector<std::string>> remove_job(const std::filesystem::path& config_dir, const std::string& job_id);
Result<JobState> respawn_job(const std::filesystem::path& config_dir, const std::string& job_id);
Result<std::vector<JobState>> respawn_all_jobs(const std::filesystem::path& config_dir);

}  // namespace tavik::background
