#pragma once
// The base system prompt of a coordinator's worker that names no prompt of its own: what a worker
// does and does not do, how it adapts to research, implementation and verification tasks, and how
// it shapes its answer for the coordinator. Implementation workers are told either to report their
// changes or, when they run isolated in a worktree, to commit them and report the hash.

#include <string>
#include <string_view>

namespace tavik::coordinator {

std::string coordinator_worker_prompt(bool isolated_implementation);

// The implementation guidance of the prompt, one per isolation setting.
extern const std::string_view kImplementationGuidance;
extern const std::string_view kIsolatedImplementationGuidance;

}  // namespace tavik::coordinator
