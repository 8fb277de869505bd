#pragma once
// A tool call the turn makes itself, outside the query loop (a replayed call the user approved
// after a denial, a skill the prompt asked for): announced like a call of the model, run through
// the loop's own dispatch (hooks, permission gate, the tool), its progress and its end
// published in order.

#include <memory>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "engine/executor/turn_updates.hpp"
#include "engine-core/query/hooks.hpp"
#include "tool/permission_broker.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "session/publisher.hpp"
#include "tool/registry.hpp"
#include "tool/tool_context.hpp"

namespace tavik::engine::executor {

struct TurnToolCallInputs {
  std::shared_ptr<const tool::ToolRegistry> registry;
  SharedHookRunner hooks;
  permissions::SharedPermissionBroker turn_broker;
  tool::ToolContext context;  // the turn's; each call gets a copy naming its call
  std::string session_id;
  session::SharedSessionUpdatePublisher publisher;  // null: nothing is published
  // The conversation so far, which an Agent call that asks for part of it hands to its agent as
  // a call of the loop does; null: the call has none to hand on. Outlives every call it is given to.
  const std::vector<api::ModelMessage>* conversation = nullptr;
};

// Runs one call with `context` (a copy of the turn's, already naming the call). The call's
// progress waits in a channel while it runs and is published after it, right before its end.
async::Task<ToolOutcome> run_turn_tool_call(const TurnToolCallInputs& inputs, std::string call_id,
                                            std::string tool_name, json::Value input, tool::ToolContext context);

}  // namespace tavik::engine::executor
