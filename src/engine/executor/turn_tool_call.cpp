/*
 * Takes one tool call from its announcement to its published result, awaiting each step before the
 * next. The hooks, the permission gate and the tool all run inside a single awaited dispatch, and
 * the events they send are read from the channel afterwards.
 */
#include "engine/executor/turn_tool_call.hpp"

#include <utility>

#include "engine-core/prompt/context_capsule.hpp"
#include "engine-core/query/run_loop.hpp"

namespace tavik::engine::executor {
namespace {

// Removes the call's capsule when the call ends, however it ends.
struct DropCapsule {
  std::string id;
  // False when there is no conversation or no capsule was posted; the destructor then has nothing
  // to remove.
  bool armed;
  ~DropCapsule() {
    if (armed) capsule::drop_call_capsule(id);
  }
};

}  // namespace

async::Task<ToolOutcome> run_turn_tool_call(const TurnToolCallInputs& inputs, std::string call_id,
                                            std::string tool_name, json::Value input, tool::ToolContext context) {
  co_await publish_tool_event(inputs.session_id, inputs.publisher,
                              QueryEvent(query_event::ToolStarted{call_id, tool_name, input}));
  // The same capsule, from the same builder, as the call would have had from the query loop.
  const DropCapsule drop{call_id, inputs.conversation && capsule::post_capsule_for_call(tool_name, call_id, input,
                                                                                        *inputs.conversation)};
  auto [sender, receiver] = async::channel<QueryEvent>();
  // `input` is moved only here, since the announcement and the capsule both read it first; the id
  // and the name are passed as copies because the result event needs them again.
  ToolOutcome outcome = co_await run_loop::run_pre_tool_use_hooks(inputs.registry, call_id, tool_name, std::move(input),
                                                                  std::move(context), std::move(sender), inputs.hooks,
                                                                  inputs.turn_broker);
  // Does not wait for more: the dispatch has returned, so this takes what is already queued and
  // stops at the first empty read.
  while (auto event = receiver.try_recv()) {
    co_await publish_tool_event(inputs.session_id, inputs.publisher, *event);
  }
  receiver.close();
  co_await publish_tool_event(inputs.session_id, inputs.publisher,
                              QueryEvent(query_event::ToolResult{call_id, tool_name, outcome}));
  co_return outcome;
}

}  // namespace tavik::engine::executor
