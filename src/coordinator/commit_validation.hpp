#pragma once
// Whether an implementation worker really delivered: after its run, git is asked in the worker's
// worktree whether HEAD is on the required branch, moved on from the base commit and descends
// from it, whether anything is left uncommitted, and whether the commit the worker's report
// names is HEAD. The first check that fails ends it with its text; the record keeps what the
// checks before it found (`head_commit`, `status_output`, `dirty_after_commit`, `commit_hash`).
//
// A reported commit matches only when it is at least 7 hexadecimal digits, in any case, that
// HEAD begins with: an abbreviation so short that many commits share it proves nothing. On a match
// `commit_hash` becomes the full HEAD hash.

#include <optional>
#include <string>
#include <string_view>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::coordinator {

// The shortest abbreviation of a commit hash that counts.
inline constexpr std::size_t kMinimumCommitDigits = 7;

// `reported`: the commit the worker's report names, none when it names none.
async::Task<Status> validate_implementation_commit(tool::WorktreeOutcome& worktree,
                                                   std::optional<std::string> reported);

// Whether `reported` names `head`: 7 to 40 hexadecimal digits (any case) that begin `head`.
bool reported_commit_matches(std::string_view reported, std::string_view head);

}  // namespace tavik::coordinator
