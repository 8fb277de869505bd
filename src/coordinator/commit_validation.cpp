#include "coordinator/commit_validation.hpp"

#include "coordinator/worktree.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"

namespace tavik::coordinator {
namespace {

constexpr std::string_view kFailed = "implementation commit validation failed: ";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string ticked(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace

// Hex digits name the same commit in either case: a report that writes HEAD's hash in capitals
// names HEAD, and failing the worker's run for it would call finished work unfinished. A run of
// fewer than seven digits names no commit at all (one digit would match a sixteenth of all
// commits), so it never passes for HEAD.
bool reported_commit_matches(std::string_view reported, std::string_view head) {
  if (reported.size() < kMinimumCommitDigits || reported.size() > 40 || reported.size() > head.size()) return false;
  for (char c : reported) {
    if (!is_hex(c)) return false;
  }
  return text::to_lower(reported) == text::to_lower(head.substr(0, reported.size()));
}

async::Task<Status> validate_implementation_commit(tool::WorktreeOutcome& wt, std::optional<std::string> reported) {
  if (!wt.worktree_path) co_return Error("missing worktree_path for implementation validation");
  if (!wt.worktree_branch) co_return Error("missing worktree_branch for implementation validation");
  if (!wt.base_commit) co_return Error("missing base_commit for implementation validation");
  const std::filesystem::path dir(*wt.worktree_path);

  auto head = co_await worktree::run_git(dir, "rev-parse", "HEAD");
  if (!head) co_return std::move(head).error();
  wt.head_commit = *head;

  auto branch = co_await worktree::run_git(dir, "branch", "--show-current");
  if (!branch) co_return std::move(branch).error();
  if (*branch != *wt.worktree_branch) {
    co_return Error(std::string(kFailed) + "current branch " + ticked(*branch) + " does not match required branch " +
                    ticked(*wt.worktree_branch));
  }
  if (*head == *wt.base_commit) co_return Error(std::string(kFailed) + "HEAD did not advance beyond base commit");

  auto descends = co_await worktree::is_ancestor(dir, *wt.base_commit, *head);
  if (!descends) co_return std::move(descends).error();
  if (!*descends) {
    co_return Error(std::string(kFailed) + "base commit " + *wt.base_commit + " is not an ancestor of HEAD " + *head);
  }

  auto status = co_await worktree::run_git(dir, "status", "--porcelain");
  if (!status) co_return std::move(status).error();
  wt.status_output = *status;
  wt.dirty_after_commit = !text::is_blank(*status);
  if (*wt.dirty_after_commit) {
    co_return Error(std::string(kFailed) + "worktree has uncommitted changes after commit:\n" + *status);
  }

  if (!reported) co_return Error(std::string(kFailed) + "report file did not contain a commit hash");
  wt.commit_hash = *reported;
  if (!reported_commit_matches(*reported, *head)) {
    co_return Error(std::string(kFailed) + "report commit hash " + *reported + " does not match runtime HEAD " + *head);
  }
  wt.commit_hash = *head;
  co_return ok_status();
}

}  // namespace tavik::coordinator
