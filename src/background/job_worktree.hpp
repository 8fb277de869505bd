#pragma once
// A background job's own git worktree. A job's first run in a git repository works in a fresh
// worktree (`<top level>/.tavik/worktrees/bg-<id>` on branch `tavik/agent-bg-<id>`), so a job the
// user walked away from never edits their checkout. A run that changed nothing leaves no worktree;
// one that did keeps it until the job is removed, and removing the job never throws work away.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "coordinator/worktree.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

// "bg-" and the first 61 characters of the id, each one other than an ASCII letter, digit, '-' or
// '_' (a whole non-ASCII character too) written as one '_': at most 64 bytes of ASCII.
std::string worktree_dir_name(std::string_view job_id);

struct RunDirectory {
  std::filesystem::path dir;
  // Set only when this run created the worktree; the run settles it at its end.
  std::optional<coordinator::worktree::AgentWorktree> created;
};

// Where a run of `job` works: the directory of its session or of its stored worktree, the job's
// own folder when that already lies in a worktree, else a worktree made now (recorded in the
// job's state and events). A worktree that cannot be made leaves the run in the job's folder,
// with the reason in the events.
async::Task<RunDirectory> settle_run_directory(std::filesystem::path config_dir, JobState job);

// The end of a run that made `tree`: kept (with the job's `worktreePath`) when the run changed
// anything in it, else removed and forgotten.
async::Task<void> finish_run_worktree(std::filesystem::path config_dir, std::string job_id,
                                      coordinator::worktree::AgentWorktree tree);

// The worktree a stored job's path stands for, as removal needs it: none when the path cannot be
// made absolute or git knows no repository there. Its base commit is not known.
async::Task<std::optional<coordinator::worktree::AgentWorktree>> job_agent_worktree(std::string worktree_path,
                                                                                    std::string job_id);

// Removes the worktree of a job being removed, and says in one line each what it kept: a worktree
// with uncommitted changes stays where it is, and a branch holding commits that no other branch
// or HEAD has stays after its worktree goes. The error is that of recording the outcome.
async::Task<Result<std::vector<std::string>>> remove_job_worktree(std::filesystem::path config_dir, JobState job);

}  // namespace tavik::background
