#pragma once
// The value an agent() call resolves with. Without a schema: the worker's final text. With one:
// the input of the worker's last successful StructuredOutput call, else a JSON object found in
// its final text (the whole text, the last ```json block, the last balanced object), checked
// against the schema. A value that cannot be found or does not conform becomes one message that
// ends the run. Also the two diagnostics objects the journal keeps for every call.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "workflow/outcome.hpp"

namespace tavik::workflow {

struct Extraction {
  json::Value data;
  json::Value stats;        // StructuredOutputStats, ten keys
  json::Value diagnostics;  // agent_result, five keys
};

Result<Extraction> extract_structured_output(const SubAgentOutcome& outcome, const std::optional<json::Value>& schema,
                                             std::string_view label, const std::optional<std::string>& phase);

// {status, error, output_file, final_text_excerpt, final_data_source}.
json::Value agent_result_json(const SubAgentOutcome& outcome, std::string_view source,
                              const std::optional<std::string>& error);

// The statistics of a call without a successful extraction.
json::Value structured_output_stats_json(const SubAgentOutcome& outcome, const std::optional<json::Value>& schema,
                                         const std::optional<std::string>& failure);

// The text itself up to 480 characters, else its first 240, "…" and its last 240.
std::string final_text_excerpt(std::string_view text);

struct StructuredCallCounts {
  std::uint64_t calls = 0;
  std::uint64_t successful = 0;
};
StructuredCallCounts count_structured_output_calls(const SubAgentOutcome& outcome);

}  // namespace tavik::workflow
