#pragma once
// A turn that runs a workflow script through the Workflow tool, for the benchmarks that drive the
// real binary: the model looks the deferred tool up, calls it with the script, and ends with
// `answer` (the fallback, which also answers every sub-agent the script starts).

#include <string>

#include "support/model_server/model_server.hpp"

namespace tavik::bench {

// The Workflow call's id in the turn's updates.
inline constexpr const char* kWorkflowCallId = "t_flow";

inline tavik::testing::Script workflow_turn_script(const std::string& script_body, const std::string& answer) {
  tavik::testing::Script script;
  script.responses.push_back(tavik::testing::tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}));
  script.responses.push_back(tavik::testing::tool_use_response(
      kWorkflowCallId, "InvokeDeferredTool", {{"tool_name", "Workflow"}, {"arguments", {{"script", script_body}}}}));
  script.fallback = tavik::testing::text_response(answer);
  return script;
}

}  // namespace tavik::bench
