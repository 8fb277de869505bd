#pragma once
// Two small texts of context management that live with the provider layer: the one-line
// statistics of outbound pruning (shown by `/prune stats`) and the lines a plan update gives the
// agent view's summary transcript. Neither sends anything to a model.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/session_offers.hpp"

namespace tavik::api {

// Counters of the outbound pruning layer, which owns and updates them.
struct PruneStats {
  std::uint32_t requests_seen = 0;
  std::uint32_t tool_results_cleared = 0;
  std::uint32_t duplicates_removed = 0;
  std::uint32_t error_inputs_purged = 0;
  std::uint32_t thinking_cleared = 0;
  std::uint32_t messages_truncated = 0;
};

// "Requests: N | Tool results cleared: N | Duplicates removed: N | Error inputs purged: N |
// Thinking cleared: N | Messages truncated: N", one line.
std::string to_string(const PruneStats& stats);

namespace agent_view_summary {
// At most five lines from the first five entries ("pending: ...", "running: ...",
// "completed: ..."): the text's white-space runs collapsed to one blank, cut to 240 characters
// with "..." when longer. A blank entry gives no line but still counts toward the five.
std::vector<std::string> plan_lines(std::span<const protocol::PlanEntry> entries);
}  // namespace agent_view_summary

}  // namespace tavik::api
