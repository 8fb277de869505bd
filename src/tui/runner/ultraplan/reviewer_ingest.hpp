#pragma once
// Reviewer workers of an ultraplan run end with a verdict on the plan. The event loop picks up
// each finished reviewer task of the active run once: its VERDICT and BLOCKING_GAPS lines become
// a verdict record of the stored run, a failure with blocking gaps sends the run back to
// synthesizing, and the App's view of the run follows.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "coordinator/task_registry.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

struct ReviewerVerdict {
  std::string verdict;  // "PASS", "FAIL" or "UNKNOWN"
  std::uint32_t blocking_gaps = 0;
};

// The verdict and blocking-gap count a reviewer's final text reports.
ReviewerVerdict parse_reviewer_verdict(std::string_view text);

// One pass: every completed reviewer task of the active run not in `ingested` is recorded (and
// added to it); a task whose run state cannot be read is tried again on a later pass.
void ingest_completed_reviewers(App& app, const local_session::LocalEngineSession& session,
                                const coordinator::TaskRegistry& registry, std::set<std::string>& ingested);

}  // namespace tavik::tui::runner::ultraplan_cmd
