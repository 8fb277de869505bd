#pragma once
// A finished worker as the workflow engine reads it, taken from the spawner's result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::workflow {

struct SubAgentOutcome {
  std::string final_text;
  std::string status;  // complete only when exactly "completed"
  std::optional<std::string> error;
  std::optional<std::string> output_file;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> tokens;
  std::optional<std::uint64_t> output_tokens;
  std::uint64_t tool_calls = 0;
  // One record per tool call: {name, ok, input, ...}.
  std::optional<std::vector<json::Value>> tool_call_records;
  // The worker's diagnostics: tool_visibility, validators, structured_output counters.
  std::optional<json::Value> metadata;
};

SubAgentOutcome outcome_from_result(const tool::SubAgentResult& result);

}  // namespace tavik::workflow
