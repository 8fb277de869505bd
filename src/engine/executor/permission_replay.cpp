/*
 * Words a replay request as text and as JSON, and runs the denied calls one at a time. The run
 * parses each stored input, hands it to run_turn_tool_call with a context that carries the
 * denial's reason, and folds the outcome into a batch through add_finished_call.
 */
#include "engine/executor/permission_replay.hpp"

#include <utility>

#include "engine-core/query/run_loop.hpp"

namespace tavik::engine::executor {
namespace {

// An absent value becomes null, so its key stays in the object.
json::Value optional_text(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

std::string permission_replay_text(const std::vector<session::PermissionDenial>& denials) {
  if (denials.size() == 1) {
    const auto& d = denials.front();
    return "[Permission replay requested for denial " + d.denial_id + ": retry " + d.tool_use_id + " (" + d.tool_name +
           ")]";
  }
  // An empty list ends up here too and reads as 0 denied tool invocation(s).
  return "[Permission replay requested for " + std::to_string(denials.size()) + " denied tool invocation(s)]";
}

json::Value permission_replay_json(const std::vector<session::PermissionDenial>& denials) {
  json::Value out = json::Value::array();
  for (const auto& d : denials) {
    out.push_back(json::Value{{"conversation_id", optional_text(d.conversation_id)},
                              {"denial_id", d.denial_id},
                              {"reason", d.reason},
                              {"task_id", optional_text(d.task_id)},
                              {"tool_input", d.tool_input},
                              {"tool_name", d.tool_name},
                              {"tool_use_id", d.tool_use_id}});
  }
  return out;
}

// Both parameters are taken by value: the coroutine holds them in its own frame, so they outlive
// each suspension.
async::Task<PermissionReplayRun> run_permission_replay(PermissionReplayInputs inputs,
                                                       std::vector<session::PermissionDenial> denials) {
  PermissionReplayRun run;
  run.results.blocks.reserve(denials.size());
  for (auto& denial : denials) {
    // Parsed just before its own call, not up front: if the third input is bad, the first two
    // calls have already run and their effects remain.
    auto parsed = json::parse(denial.tool_input);
    if (!parsed.ok()) {
      run.results = {};
      run.error = session::PromptExecutorError::failed("permission replay " + denial.denial_id +
                                                       " has invalid tool_input JSON: " + parsed.error().message());
      co_return run;
    }
    json::Value input = std::move(parsed).value();

    // The reason marks the call as granted: the tool runs without its permission step.
    tool::ToolContext call_context =
        tool::ToolContext(inputs.context).with_tool_call_id(denial.tool_use_id).with_denial_replay(denial.reason);

    ToolOutcome outcome = co_await run_turn_tool_call(inputs, denial.tool_use_id, denial.tool_name, std::move(input),
                                                      std::move(call_context));
    // Nothing here fills call_order, so tool_result_batch_value gives each block position 0 and
    // its stable sort leaves them in request order.
    add_finished_call(run.results, denial.tool_use_id, denial.tool_name, outcome);
  }
  co_return run;
}

}  // namespace tavik::engine::executor
