#pragma once
// A sub-agent's own git worktree: a second checkout of the repository under
// `<top level>/.tavik/worktrees/<slug>` on a new branch `tavik/agent-<slug>` made from HEAD, so
// an agent asked to work in isolation never edits the user's checkout.
//
// Rules callers rely on:
// - A slug names one task: "agent-" and the task's id, so the worktree of a task is found by it.
// - An existing directory is never reused: creation fails rather than attach a second run to
//   what another run (or the user) left there.
// - A worktree is removed only when git says it holds nothing new (`has_changes` false); a git
//   that cannot answer counts as changes, so nothing is removed on doubt.
// Every operation runs the `git` on the search path with a working directory and waits for it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::coordinator::worktree {

struct AgentWorktree {
  std::filesystem::path path;
  std::string branch;
  std::string base_commit;
  std::filesystem::path repo_root;
};

// 1 to 64 bytes of ASCII letters, digits, '-' and '_'; the error names the fault.
Status check_slug(std::string_view slug);

// "agent-" and the first 48 characters of `task_id`, each one other than an ASCII letter, digit,
// '-' or '_' turned into one '_' (at most 54 bytes). Not just its first 8: a spawned agent's id is
// "agent-" and a hex nanosecond clock, so 8 characters are "agent-" and the clock's two highest
// digits, the same for every agent started within about 18 minutes; the second such agent would
// be refused its worktree, as an existing directory is never reused.
std::string worktree_slug(std::string_view task_id);

async::Task<Result<AgentWorktree>> create_agent_worktree(std::filesystem::path repo_dir, std::string slug);
// True when git removed the worktree. Its branch is deleted after it unless `keep_branch`.
async::Task<bool> remove_agent_worktree(AgentWorktree worktree, bool keep_branch = false);
async::Task<bool> has_changes(std::filesystem::path worktree_path, std::string base_commit);
async::Task<std::optional<std::filesystem::path>> git_toplevel(std::filesystem::path dir);
// The trimmed standard output of `git <first> <second>` in `dir`.
async::Task<Result<std::string>> run_git(std::filesystem::path dir, std::string first, std::string second);
// The same for any arguments; a non-zero exit is an error naming git's complaint.
async::Task<Result<std::string>> run_git_args(std::filesystem::path dir, std::vector<std::string> args);
// Whether `ancestor` is an ancestor of (or the same commit as) `descendant`, asked of git in `dir`.
async::Task<Result<bool>> is_ancestor(std::filesystem::path dir, std::string ancestor, std::string descendant);

}  // namespace tavik::coordinator::worktree
