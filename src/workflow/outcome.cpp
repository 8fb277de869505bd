#include "workflow/outcome.hpp"

namespace tavik::workflow {

SubAgentOutcome outcome_from_result(const tool::SubAgentResult& result) {
  SubAgentOutcome out;
  out.final_text = result.final_text;
  out.status = result.status;
  out.error = result.error;
  out.output_file = result.output_file;
  out.duration_ms = result.duration_ms;
  out.tokens = result.total_tokens;
  out.output_tokens = result.cumulative_output_tokens;
  out.tool_calls = result.tool_call_count;
  out.tool_call_records = result.sub_agent_tool_calls;
  if (result.structured_output) out.metadata = json::Value{{"structured_output", *result.structured_output}};
  return out;
}

}  // namespace tavik::workflow
