#pragma once
// Running the tool calls of one answer: one task per call, side by side, except that a call of a
// file-changing tool that cannot share (Edit, Write) runs alone, after the calls before it; the
// calls behind it are announced as waiting and reported when they start. An interrupt abandons
// the calls still running and the queued ones (their results read "Interrupted by user"). The
// results come back in the order of the calls, formatted as the model reads them.

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/request.hpp"
#include "engine-core/query/event_sink.hpp"
#include "engine-core/query/run_loop.hpp"

namespace tavik::engine::tool_dispatch {

struct DispatchInputs {
  std::shared_ptr<const tool::ToolRegistry> registry;
  tool::ToolContext context;
  async::InterruptSignal interrupt;
  EventSink sink;
  SharedHookRunner hooks;
  permissions::SharedPermissionBroker turn_broker;
  SharedTurnSessionControl session_control;
  // Names the model was offered; a call of any other (and no MCP tool) is not run.
  const std::unordered_set<std::string>* allowed_tool_names = nullptr;
  // MCP tools called by their model-facing name, reached through the generic `Mcp` tool.
  const std::unordered_map<std::string, McpToolRef>* mcp_tools_by_name = nullptr;
  // The conversation so far, for the calls that hand part of it to an agent they start.
  const std::vector<api::ModelMessage>* messages = nullptr;
};

struct DispatchResult {
  std::vector<api::ContentBlock> blocks;
  bool interrupted = false;
};

std::vector<const api::block::ToolUse*> tool_uses_of(const api::ModelTurnResponse& response);

async::Task<DispatchResult> run_tool_calls(const DispatchInputs& inputs, const api::ModelTurnResponse& response);

}  // namespace tavik::engine::tool_dispatch
