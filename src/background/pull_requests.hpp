#pragma once
// Live pull-request status for jobs whose summary names GitHub pull requests. The supervisor
// calls the refresh on its ticks while a front end watches; each call asks `gh` about at most
// one job, and a job's statuses are trusted for five minutes, so `gh` traffic stays bounded
// however many jobs exist. Failures of `gh` are stored in the status records, never returned.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "platform/base/error.hpp"

namespace tavik::background {

// The web host searched for in summaries and used in the normalized addresses.
inline constexpr std::string_view kGithubHost = "github.com";
// A job's statuses younger than this are not asked for again.
inline constexpr std::uint64_t kPullRequestFreshMs = 300'000;

struct PullRequestRef {
  std::string owner;
  std::string repo;
  std::string url;  // normalized: https://<host>/<owner>/<repo>/pull/<number>
  std::uint64_t number = 0;
  friend bool operator==(const PullRequestRef&, const PullRequestRef&) = default;
};

// The pull requests a summary names, in order of first appearance, one per owner/repo/number
// (owner and repository compared ignoring ASCII case).
std::vector<PullRequestRef> find_pull_request_refs(std::string_view summary);

// True exactly for ERROR, FAILURE, ACTION_REQUIRED, TIMED_OUT and CANCELLED (upper-cased text).
bool is_failing_check_conclusion(std::string_view conclusion);

// What `gh pr view --json ...` answered (exit code 0, output as given) made into a status record;
// a text that is not UTF-8 or not JSON gives the record of that error.
PullRequestStatus pull_request_status_from_answer(const PullRequestRef& ref, std::string_view answer,
                                                  std::uint64_t now_ms);
// The record of a failed query: no dot, state or checks, the error cut to one line.
PullRequestStatus pull_request_error_status(const PullRequestRef& ref, std::string_view error, std::uint64_t now_ms);

// Replaces `pullRequests` and stamps `updatedAtMs`.
void set_pull_request_statuses(JobState& state, std::vector<PullRequestStatus> statuses, std::uint64_t now_ms);

// Clears the statuses of jobs whose summary names no pull request any more, and refreshes the
// first job (in the order given) whose statuses are missing, stale or for other pull requests:
// `gh` is run for each of its references, with `cwd` as the working directory and a 4 s limit.
// True when any job's record was rewritten. Only job-store errors are returned.
Result<bool> refresh_pull_request_status(const std::filesystem::path& config_dir, const std::vector<JobState>& jobs,
                                         std::uint64_t now_ms);

}  // namespace tavik::background
