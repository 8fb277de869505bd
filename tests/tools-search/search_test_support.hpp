#pragma once
// Runs a search tool the way the engine does (schema check, validation, permission default,
// call) in a working directory of the test's choosing.

#include <string>

#include "platform/async/runtime.hpp"
#include "tool/call_road.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tools_search::testing {

inline tool::ToolCallOutcome run_tool(const tool::SharedTool& tool, const json::Value& input, const std::string& cwd) {
  async::Runtime runtime;
  tool::ToolContext context;
  context.cwd = cwd;
  return runtime.block_on(tool::run_found_tool(tool, input, context, nullptr));
}

// The result's JSON text, or the error as the model reads it.
inline std::string outcome_text(const tool::ToolCallOutcome& outcome) {
  if (outcome.ok()) return outcome.value().dump();
  return outcome.error().display();
}

}  // namespace tavik::tools_search::testing
