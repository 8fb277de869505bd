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
  // The worker's statistics object itself: the journal reads its tool_visibility and validators,
  // and the coercion counts under its structured_output.
  out.metadata = result.structured_output;
  return out;
}

}  // namespace tavik::workflow
