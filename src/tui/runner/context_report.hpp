#pragma once
// `/context` and `/cost`: how the session's context window is being spent, estimated locally
// from the session's conversation, the session's context counters and the prompt's
// sources. Nothing is sent to a model and nothing is changed. A piece of text counts
// floor(bytes / 4) tokens, each piece floored on its own.
//
//   ContextReportInputs in = ...;           // figures gathered by the caller
//   std::string text = context_report(in);  // "Context Usage — model (provider)\n⬛⬛⬜..."

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/transcript_row.hpp"
#include "tui/runner/prompt_source_estimates.hpp"

namespace tavik::tui::runner {

// The provider's usage counters the interface has collected over the session.
struct ProviderUsage {
  std::uint32_t total_input = 0;
  std::uint32_t total_output = 0;
  std::uint32_t cache_read = 0;   // both cache-read counters, summed without overflow
  std::uint32_t cache_write = 0;  // both cache-write counters, summed without overflow
  std::uint32_t last_turn_input = 0;
  std::uint32_t last_turn_output = 0;
  std::uint32_t current_output = 0;
};

struct PruneFigures {
  std::string level = "conservative";  // "off", "conservative", "aggressive"
  std::uint32_t requests = 0;
  std::uint32_t tool_results_cleared = 0;
  std::uint32_t duplicates_removed = 0;
  std::uint32_t messages_truncated = 0;
};

struct ContextReportInputs {
  std::string model;
  std::string provider;
  std::uint32_t window = 0;     // W
  std::uint32_t threshold = 0;  // T, where auto-compaction starts
  std::uint32_t used = 0;       // U
  std::string used_source = "unknown";  // "server", "estimated" or "unknown"
  ProviderUsage usage;
  PromptSourceEstimates sources;
  PruneFigures prune;
  // The conversation's newest rows, and how many rows before them it has that the caller did not
  // read out (it holds at least the newest 2000).
  const std::vector<protocol::Message>* rows = nullptr;
  std::size_t older_rows = 0;
  // Where a registered skill comes from, as the report's skill groups number it (0 project,
  // 1 user, 2 managed, 3 local, 4 flag, 5 plugin, 6 built in); none: unknown.
  std::function<std::optional<std::uint8_t>(const std::string&)> skill_source;
};

// Rows beyond the newest 2000 are not scanned; the text is cut at 16000 bytes.
inline constexpr std::size_t kContextScannedRows = 2000;
std::string context_report(const ContextReportInputs& in);

// `/cost`: the session's duration (now - started, both Unix milliseconds) and the token figures.
std::string cost_estimate(const ContextReportInputs& in, std::uint64_t started_ms, std::uint64_t now_ms);

}  // namespace tavik::tui::runner
