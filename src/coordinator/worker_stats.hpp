#pragma once
// How a worker's deliverables went, as the statistics objects of its result record and of a
// workflow agent; and the file path a file-tool call names (for the activity of a worker).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::coordinator {

// What the post-turn validators that coerce a worker into delivering did. Shared between them
// and the statistics; every member is changed atomically.
struct CoercionCounters {
  std::atomic<std::uint64_t> coercions_emitted{0};
  std::atomic<std::uint64_t> report_file_failures{0};
  std::atomic<std::uint64_t> structured_output_missing{0};
  std::atomic<std::uint64_t> coercion_attempts{0};
  std::atomic<bool> exhausted{false};
};

// The inputs of one run's statistics. `schema_present`: the worker had to deliver through the
// StructuredOutput tool; `slot_filled`: it did. `report_valid`: present only when the worker had
// a required report file.
struct DeliveryFacts {
  std::optional<std::set<std::string>> eager_tools;  // the execution policy's, when one applied
  bool schema_present = false;
  bool slot_filled = false;
  std::optional<bool> report_valid;
  bool context_reset = false;
  bool tool_search_enabled = false;
};

// The number of StructuredOutput calls (exact name) and of those whose "ok" is true.
struct StructuredOutputCounts {
  std::uint64_t calls = 0;
  std::uint64_t successful = 0;
};
StructuredOutputCounts count_structured_output_calls(const json::Value& tool_calls);

// "report_file_invalid", then "structured_output_missing", when each applies.
std::vector<std::string> report_coercion_reason(const CoercionCounters& counters, bool report_invalid,
                                                bool structured_output_missing);

// The statistics object of one worker run: agent_result, structured_output, tool_visibility,
// validators.
json::Value structured_output_outcome(const DeliveryFacts& facts, const json::Value& tool_calls,
                                      std::string_view status, const std::optional<std::string>& error,
                                      const CoercionCounters& counters);

// The flat object of one workflow agent, from its status, tool calls and worker statistics.
json::Value structured_output_stats_json(std::string_view status, const json::Value* tool_calls,
                                         const json::Value* worker_stats, bool schema_present,
                                         const std::optional<std::string>& failure_reason);

// The one file a Read, Edit or Write call names ("file_path", else "path"), trimmed; none for
// another tool or a blank path.
std::vector<std::string> tool_input_path(std::string_view tool_name, const json::Value& input);

}  // namespace tavik::coordinator
